// The standard error report at the event boundaries: what the box shows, that the program goes
// on, and that a handler failing at every tick does not pile up boxes.
#include "application.h"
#include "controls.h"
#include "convert.h"

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

using namespace verdan;
using namespace verdan::vcl;

namespace {

// A real event loop for a while (QTest::qWait sleeps between its passes, which thins out the
// ticks of a 1 ms timer).
void RunEventLoopFor(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

class TstErrorReport : public QObject {
    Q_OBJECT

  private:
    std::vector<TMessageBoxRequest> m_boxes;

    void CountBoxes() {
        SetMessageBoxShower([this](const TMessageBoxRequest& request) { m_boxes.push_back(request); });
    }

  private Q_SLOTS:
    void initTestCase() { QApplication::setApplicationName(QStringLiteral("VERDAN")); }
    void init() {
        m_boxes.clear();
        CountBoxes();
    }
    void cleanup() { SetMessageBoxShower({}); }

    void theRealBoxShowsTheMessageWithItsPeriod() {
        SetMessageBoxShower({});
        QString title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        int buttons = 0;
        bool ranOn = false;
        QTimer::singleShot(50, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            buttons = int(box->buttons().size());
            QVERIFY(box->button(QMessageBox::Ok));
            box->button(QMessageBox::Ok)->click();
        });
        TSpeedButton button(nullptr);
        button.OnClick = [&] {
            throw EConvertError("'' is not a valid integer value");
            ranOn = true;
        };
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(title, QStringLiteral("VERDAN"));
        QCOMPARE(text, QStringLiteral("'' is not a valid integer value."));
        QCOMPARE(icon, QMessageBox::Critical);
        QCOMPARE(buttons, 1);
        QVERIFY(!ranOn);
    }

    void theMessageGetsItsFinalPeriodByTheCharacterCode_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "Cannot create file RX_Lod.txt"
                                << "Cannot create file RX_Lod.txt.";
        QTest::newRow("Cyrillic") << "Ошибка"
                                  << "Ошибка.";
        QTest::newRow("period") << "Done."
                                << "Done.";
        QTest::newRow("sorts before the period") << "Stop!"
                                                 << "Stop!";
    }
    void theMessageGetsItsFinalPeriodByTheCharacterCode() {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        InvokeHandler([&] { throw EError(message.toStdString()); });
        QCOMPARE(m_boxes.size(), size_t(1));
        QCOMPARE(QString::fromStdString(m_boxes[0].Text), shown);
        QCOMPARE(m_boxes[0].Caption, std::string("VERDAN"));
        QCOMPARE(m_boxes[0].Icon, QMessageBox::Critical);
    }

    void everyFailedUserActionIsReported() {
        TSpeedButton button(nullptr);
        button.OnClick = [] { throw std::runtime_error("no"); };
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        QTest::mouseClick(&button, Qt::LeftButton);
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(m_boxes.size(), size_t(2));
    }

    void aTimerFailingAtEveryTickIsReportedOnceAndGoesOn() {
        TTimer timer;
        int ticks = 0;
        timer.OnTimer = [&] {
            ++ticks;
            throw EConvertError("'' is not a valid integer value");
        };
        timer.SetInterval(1);
        RunEventLoopFor(200);
        QCOMPARE(m_boxes.size(), size_t(1));
        QVERIFY(timer.Enabled());
        QVERIFY(ticks > 50);
    }

    // One fault, one box: what a timer's failures bring, moment by moment. A step with no
    // message is a change made by the user.
    void aTimerReportsEachFaultOnce_data() {
        QTest::addColumn<QList<int>>("moments");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QStringList>("shown");
        const QString a = QStringLiteral("'a' is not a valid integer value");
        const QString b = QStringLiteral("'b' is not a valid integer value");
        const QString userChange;
        // A count that fails at every pulse of a burst, quiet polls between.
        QTest::newRow("failing at every pulse, 140 ms apart")
            << QList<int>{0, 140, 280, 420, 560, 700, 840, 980, 1120, 1260} << QStringList(10, a)
            << QStringList{a};
        QTest::newRow("back after 999 ms: the same fault")
            << QList<int>{0, 999} << QStringList{a, a} << QStringList{a};
        QTest::newRow("back after a whole second: a new fault")
            << QList<int>{0, 1000, 1500} << QStringList{a, a, a} << QStringList{a, a};
        QTest::newRow("a different message")
            << QList<int>{0, 10, 20} << QStringList{a, b, b} << QStringList{a, b};
        // Two messages taking turns are still one fault: one box for each.
        QTest::newRow("two messages taking turns")
            << QList<int>{0, 10, 20, 30, 40} << QStringList{a, b, a, b, a} << QStringList{a, b};
        QTest::newRow("the user changed something")
            << QList<int>{0, 10, 20, 30, 40} << QStringList{a, a, userChange, a, a} << QStringList{a, a};
    }
    void aTimerReportsEachFaultOnce() {
        QFETCH(QList<int>, moments);
        QFETCH(QStringList, messages);
        QFETCH(QStringList, shown);
        TFailureLatch latch;
        const auto start = std::chrono::steady_clock::now();
        for (qsizetype i = 0; i < moments.size(); ++i) {
            if (messages[i].isEmpty())
                NoteUserChange();
            else
                ReportTimerFailure(messages[i].toStdString(), latch,
                                   start + std::chrono::milliseconds(moments[i]));
        }
        QStringList texts;
        for (const TMessageBoxRequest& box : m_boxes)
            texts << QString::fromStdString(box.Text);
        for (QString& expected : shown)
            expected += QLatin1Char('.');
        QCOMPARE(texts, shown);
    }

    // The timer goes on ticking while its own box is open (a receiver would otherwise lose
    // every pulse until the box is dismissed), and those ticks open no further box.
    void aTimerTicksOnUnderItsOwnErrorBox() {
        int ticksUnderTheBox = -1;
        int ticks = 0;
        SetMessageBoxShower([&](const TMessageBoxRequest& request) {
            m_boxes.push_back(request);
            const int before = ticks;
            RunEventLoopFor(200); // the person reads the box; events go on
            ticksUnderTheBox = ticks - before;
        });
        TTimer timer;
        timer.OnTimer = [&] {
            ++ticks;
            throw EConvertError("'x' is not a valid integer value");
        };
        timer.SetInterval(1);
        QTRY_COMPARE(m_boxes.size(), size_t(1));
        QTRY_VERIFY(ticksUnderTheBox >= 0);
        QVERIFY2(ticksUnderTheBox >= 10, qPrintable(QString::number(ticksUnderTheBox)));
        RunEventLoopFor(50);
        QCOMPARE(m_boxes.size(), size_t(1));
    }

    // The box is modal: timers tick under it. While it is open nothing else is shown; each failing
    // timer gets its one box, after the other has been dismissed.
    void noErrorBoxOpensWhileOneIsOpen() {
        int nestedBoxes = 0;
        bool open = false;
        SetMessageBoxShower([&](const TMessageBoxRequest& request) {
            if (open)
                ++nestedBoxes;
            open = true;
            m_boxes.push_back(request);
            RunEventLoopFor(60); // the person reads the box; events go on
            open = false;
        });
        TTimer lamps, receiver;
        lamps.OnTimer = [] { throw EConvertError("'' is not a valid integer value"); };
        receiver.OnTimer = [] { throw EConvertError("'x' is not a valid integer value"); };
        lamps.SetInterval(1);
        receiver.SetInterval(1);
        RunEventLoopFor(300);
        QCOMPARE(nestedBoxes, 0);
        QCOMPARE(m_boxes.size(), size_t(2));
        QVERIFY(m_boxes[0].Text != m_boxes[1].Text);
    }

    // An event that a program call causes runs inside that call: its error ends the handler that
    // made the call, and is reported once, at that handler's boundary.
    void anErrorOfAProgramCausedEventEndsTheCallingHandler() {
        TEdit edit(nullptr);
        edit.OnChange = [] { throw EError("change failed"); };
        bool afterSetText = false;
        InvokeHandler([&] {
            edit.SetText("1");
            afterSetText = true;
        });
        QVERIFY(!afterSetText);
        QCOMPARE(edit.Text(), std::string("1"));
        QCOMPARE(m_boxes.size(), size_t(1));
        QCOMPARE(m_boxes[0].Text, std::string("change failed."));
    }
};

QTEST_MAIN(TstErrorReport)
#include "tst_error_report.moc"
