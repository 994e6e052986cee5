// The handlers of the main window on a simulated port, driven the way a person and the timers
// drive them: real ticks, clicks and typing, nested loops and closing, the log file, the
// guide, the second copy and the information boxes, and errors reaching the report once.
#include "application.h"
#include "fake_system.h"
#include "qt_event_loop.h"
#include "stop_flags.h"
#include "unit1.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

using namespace verdan;
using namespace verdan::vcl;

namespace {

// The registers of the base $378, the one the simulated port has by default.
constexpr std::uint16_t DATA = 0x378;
constexpr std::uint16_t CONTROL = 0x37A;
constexpr std::uint8_t PULSE_BIT = 0x02;   // Pin 14, high while 0
constexpr std::uint8_t SESSION_BIT = 0x04; // Pin 16

struct TRecordingSound : ISound {
    std::vector<TBeep> Beeps;
    void Beep(TBeep sound) override { Beeps.push_back(sound); }
};

struct TFixedClock : IClock {
    TTimeOfDay Now() const override { return {14, 5, 9}; }
};

// Runs the event loop for a while, as the program's own loop would.
void RunEventLoopFor(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// A zero timer: its action runs at every event dispatch, so also inside the RX2 loop and
// between two steps of a burst.
class TAtEveryDispatch {
  public:
    explicit TAtEveryDispatch(std::function<void()> action) {
        m_timer.setInterval(0);
        QObject::connect(&m_timer, &QTimer::timeout, std::move(action));
        m_timer.start();
    }

  private:
    QTimer m_timer;
};

// The levels of Pin 14 that the control register writes produced: how many pulses went out.
int LowGoingPulses(const std::vector<std::string>& portTrace) {
    int pulses = 0;
    bool high = true;
    for (const std::string& entry : portTrace) {
        if (entry.rfind("W 37A ", 0) != 0)
            continue;
        const bool nowHigh = (std::stoi(entry.substr(6), nullptr, 16) & PULSE_BIT) == 0;
        if (high && !nowHigh)
            ++pulses;
        high = nowHigh;
    }
    return pulses;
}

// Whether the process exists and has not ended (a zombie has ended).
bool ProcessRunning(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Ends the process by its pid when the scope is left, also when a check failed first.
class TProcessGuard {
  public:
    ~TProcessGuard() { End(); }
    void Watch(pid_t pid) { m_pid = pid; }
    bool End() {
        if (m_pid <= 0)
            return true;
        ::kill(m_pid, SIGKILL);
        for (int i = 0; i < 500 && ProcessRunning(m_pid); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const bool ended = !ProcessRunning(m_pid);
        m_pid = 0;
        return ended;
    }

  private:
    pid_t m_pid = 0;
};

void MakeExecutable(const QString& path, const QByteArray& content) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

std::filesystem::path PathOf(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "(missing)";
    return file.readAll();
}

} // namespace

class TstHandlers : public QObject {
    Q_OBJECT

  private:
    std::vector<TMessageBoxRequest> m_boxes;
    std::unique_ptr<lptio::TFakeSystem> m_fake;
    TRecordingSound m_sound;
    TFixedClock m_clock;
    std::vector<std::filesystem::path> m_launched;
    bool m_realLauncher = false;
    std::filesystem::path m_programFile;
    std::unique_ptr<TForm1> m_form;
    QString m_home;

    TForm1& Form() {
        if (!m_form) {
            TFormServices services;
            services.Sound = &m_sound;
            services.Clock = &m_clock;
            if (!m_realLauncher)
                services.Launcher = [this](const std::filesystem::path& program) {
                    m_launched.push_back(program);
                };
            services.ProgramFile = m_programFile;
            m_form = std::make_unique<TForm1>(*m_fake, std::move(services));
            m_form->show();
        }
        return *m_form;
    }

    // The receiver switched off, so that this copy does not answer its own pulses.
    void ReceiverOff(TForm1& f) {
        QTest::mouseClick(&f.RadioButton3, Qt::LeftButton);
        QVERIFY(f.RadioButton3.Checked() && !f.Timer4.Enabled());
    }

    // A receiver on the other end whose echo on Pin 2 follows Pin 14: the echo line is high at
    // exactly the N steps that bring the pulse line back high, so every burst matches.
    void AnswerEveryPulse() {
        m_fake->OnRead = [fake = m_fake.get()](std::uint16_t address) {
            if (address != DATA)
                return -1;
            return (fake->Register(CONTROL) & PULSE_BIT) == 0 ? 0x01 : 0x00;
        };
    }

    // Sets the control register and waits until Timer4 has polled it a few times.
    bool ControlForAFewPolls(TForm1& f, std::uint8_t control) {
        m_fake->SetRegister(CONTROL, control);
        const int polls = f.HandlerCalls["Timer4Timer"];
        return QTest::qWaitFor([&] { return f.HandlerCalls["Timer4Timer"] > polls + 2; }, 2000);
    }

    static std::vector<bool> Lamps(TForm1& f) {
        return {f.SpeedButton1.Enabled(), f.SpeedButton3.Enabled(), f.SpeedButton6.Enabled()};
    }

  private Q_SLOTS:
    void initTestCase() {
        QApplication::setApplicationName(QStringLiteral("VERDAN"));
        m_home = QDir::currentPath();
    }
    void init() {
        m_boxes.clear();
        SetMessageBoxShower([this](const TMessageBoxRequest& request) { m_boxes.push_back(request); });
        m_fake = std::make_unique<lptio::TFakeSystem>();
        m_sound.Beeps.clear();
        m_launched.clear();
        m_realLauncher = false;
        m_programFile.clear();
        LoopStop = false;
        TxStop = false;
    }
    void cleanup() {
        m_form.reset();
        m_fake.reset();
        SetMessageBoxShower({});
        QDir::setCurrent(m_home);
    }

    // --- the event dispatch of the two busy loops ---

    void processMessagesDeliversEverythingPendingAndNestedHandlersRunToTheirEnd() {
        TQtEventLoop events;
        QLineEdit field;
        field.show();
        bool timerTicked = false;
        bool nestedStarted = false;
        bool nestedEnded = false;
        bool postedByNested = false;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, [&] { timerTicked = true; });
        timer.start(1);
        QMetaObject::invokeMethod(
            &field,
            [&] {
                nestedStarted = true;
                QMetaObject::invokeMethod(
                    &field, [&] { postedByNested = true; }, Qt::QueuedConnection);
                events.ProcessMessages();
                nestedEnded = true;
            },
            Qt::QueuedConnection);
        QCoreApplication::postEvent(&field, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"));
        events.Sleep(5);

        events.ProcessMessages();
        QVERIFY(timerTicked);
        QCOMPARE(field.text(), QStringLiteral("a"));
        QVERIFY(nestedStarted && nestedEnded && postedByNested);
    }

    // --- lamps ---

    void theLampsFollowTheControlRegister() {
        TForm1& f = Form();
        QCOMPARE(f.ComboBox1.Text(), std::string("$378"));
        struct TStep {
            std::uint8_t Control;
            std::vector<bool> Lamps; // receive, control, error
        };
        // The error lamp lights on a receive signal outside a session and keeps its state while
        // the control signal is active.
        const std::vector<TStep> steps{
            {0x00, {false, false, false}}, {0x02, {true, false, true}},   {0x06, {true, true, true}},
            {0x04, {false, true, true}},   {0x00, {false, false, false}}, {0x04, {false, true, false}},
        };
        for (const TStep& step : steps) {
            m_fake->SetRegister(CONTROL, step.Control);
            QTRY_COMPARE(Lamps(f), step.Lamps);
        }
    }

    void aBitTextThatIsNotANumberIsReportedOncePerTimerAndTheLampsFollowAgainWhenFixed() {
        TForm1& f = Form();
        m_fake->SetRegister(CONTROL, 0x02);
        QTRY_COMPARE(Lamps(f), (std::vector<bool>{true, false, true}));

        f.ComboBox3.lineEdit()->selectAll();
        QTest::keyClick(&f.ComboBox3, Qt::Key_Backspace);
        QCOMPARE(f.ComboBox3.Text(), std::string());
        m_fake->SetRegister(CONTROL, 0x04);
        const int lampTicks = f.HandlerCalls["Timer1Timer"];
        const int pollTicks = f.HandlerCalls["Timer4Timer"];
        RunEventLoopFor(100);
        QVERIFY(f.HandlerCalls["Timer1Timer"] > lampTicks + 10);
        QVERIFY(f.HandlerCalls["Timer4Timer"] > pollTicks + 10);
        // Every tick fails at its first evaluation: the lamps keep their states.
        QCOMPARE(Lamps(f), (std::vector<bool>{true, false, true}));
        QCOMPARE(m_boxes.size(), size_t(2)); // Timer1 and Timer4, once each
        for (const TMessageBoxRequest& box : m_boxes) {
            QCOMPARE(box.Text, std::string("'' is not a valid integer value."));
            QCOMPARE(box.Caption, std::string("VERDAN"));
            QCOMPARE(box.Icon, QMessageBox::Critical);
        }

        QTest::keyClicks(&f.ComboBox3, "2");
        QTRY_COMPARE(Lamps(f), (std::vector<bool>{false, true, true}));
        QCOMPARE(m_boxes.size(), size_t(2));
    }

    // --- receiver ---

    void aSessionIsCountedEchoedAndLoggedThroughTheTimers() {
        TForm1& f = Form();
        m_fake->SetRegister(CONTROL, 0x00);
        const std::uint8_t echoAtStart = m_fake->Register(DATA) & 0x01;

        m_fake->SetRegister(CONTROL, SESSION_BIT);
        QTRY_COMPARE(f.Edit4.Text(), std::string("1"));
        QVERIFY(f.Timer3.Enabled());
        for (int pulse = 1; pulse <= 3; ++pulse) {
            m_fake->SetRegister(CONTROL, SESSION_BIT | PULSE_BIT);
            QTRY_COMPARE(f.Edit3.Text(), std::to_string(pulse));
            m_fake->SetRegister(CONTROL, SESSION_BIT);
            QTRY_COMPARE(f.Edit3.Tag, 0);
        }
        QCOMPARE(m_fake->Register(DATA) & 0x01, echoAtStart ^ 0x01); // three answers
        QVERIFY(f.RichEdit1.Lines().empty());                        // the session still runs

        m_fake->SetRegister(CONTROL, 0x00);
        QTRY_VERIFY(!f.Timer3.Enabled());
        QCOMPARE(f.RichEdit1.Lines(), std::vector<std::string>{"14:05:09 Принят код 3"});
        QCOMPARE(f.Edit3.Text(), std::string("0"));
        QCOMPARE(f.Edit4.Text(), std::string("1"));
    }

    void choosingRx1InsideTheRx2LoopEndsTheLoop() {
        TForm1& f = Form();
        m_fake->SetRegister(CONTROL, 0x00);
        QTRY_COMPARE(f.Edit3.Tag, 0);
        bool pulseSent = false;
        bool pollTimerOffInLoop = false;
        TAtEveryDispatch inLoop([&] {
            if (!f.RadioButton2.Checked())
                return;
            if (!pulseSent) {
                pollTimerOffInLoop = !f.Timer4.Enabled();
                m_fake->SetRegister(CONTROL, PULSE_BIT);
                pulseSent = true;
            } else if (f.Edit3.Text() == "1") {
                QTest::mouseClick(&f.RadioButton1, Qt::LeftButton);
            }
        });
        QTest::mouseClick(&f.RadioButton2, Qt::LeftButton);
        QVERIFY(pulseSent && pollTimerOffInLoop);
        QVERIFY(f.RadioButton1.Checked() && LoopStop);
        QCOMPARE(f.Edit3.Text(), std::string("0"));
        QVERIFY(f.Timer4.Enabled());
        QVERIFY(m_boxes.empty());
    }

    void anErrorInsideTheRx2LoopLeavesTheLoopAndIsReportedOnce() {
        TForm1& f = Form();
        m_fake->SetRegister(CONTROL, 0x00);
        QTRY_COMPARE(f.Edit3.Tag, 0);
        bool broken = false;
        TAtEveryDispatch inLoop([&] {
            if (f.RadioButton2.Checked() && !broken) {
                f.Edit3.SetText("x");
                m_fake->SetRegister(CONTROL, PULSE_BIT);
                broken = true;
            }
        });
        QTest::mouseClick(&f.RadioButton2, Qt::LeftButton);
        QVERIFY(broken);
        QCOMPARE(m_boxes.size(), size_t(1));
        QCOMPARE(m_boxes[0].Text, std::string("'x' is not a valid integer value."));
        // Left at once: no reset, no polling, RX2 still chosen.
        QVERIFY(!LoopStop);
        QCOMPARE(f.Edit3.Text(), std::string("x"));
        QVERIFY(!f.Timer4.Enabled() && f.RadioButton2.Checked());
        RunEventLoopFor(30);
        QCOMPARE(m_boxes.size(), size_t(1));
    }

    // A count that fails at every pulse of a burst, with quiet polls between the pulses, is one
    // fault: one box. A change the user makes in the window brings the report back; a change
    // the program makes does not.
    void aPulseCountThatIsNotANumberIsReportedOncePerFaultNotOncePerPulse() {
        TForm1& f = Form();
        m_fake->SetRegister(CONTROL, 0x00);
        QTRY_COMPARE(f.Edit3.Tag, 0);
        f.Edit3.SetText("x");
        const auto pulse = [&] {
            QVERIFY(ControlForAFewPolls(f, PULSE_BIT));
            QVERIFY(ControlForAFewPolls(f, 0x00));
        };
        for (int i = 0; i < 15; ++i)
            pulse();
        QCOMPARE(m_boxes.size(), size_t(1));
        QCOMPARE(m_boxes[0].Text, std::string("'x' is not a valid integer value."));
        QCOMPARE(f.Edit3.Text(), std::string("x"));

        f.Edit2.SetText("16");
        pulse();
        QCOMPARE(m_boxes.size(), size_t(1));
        QTest::keyClicks(&f.Edit2, "7");
        pulse();
        QCOMPARE(m_boxes.size(), size_t(2));
        QCOMPARE(m_boxes[1].Text, std::string("'x' is not a valid integer value."));
    }

    // Pulses that arrive while an error box is open are counted and echoed, under the box of
    // another handler and under the receiver's own.
    void theReceiverCountsOnUnderAnErrorBox_data() {
        QTest::addColumn<bool>("ownBox");
        // A session count that is not a number fails every poll of a session after the pulse.
        QTest::newRow("its own: the session count fails") << true;
        QTest::newRow("another's: the log cannot be saved") << false;
    }
    void theReceiverCountsOnUnderAnErrorBox() {
        QFETCH(bool, ownBox);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QVERIFY(QDir::setCurrent(folder.path()));
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("RX_Lod.txt")));
        TForm1& f = Form();
        m_fake->SetRegister(CONTROL, 0x00);
        QTRY_COMPARE(f.Edit3.Tag, 0);
        const std::uint8_t echoAtStart = m_fake->Register(DATA) & 0x01;
        const std::uint8_t session = ownBox ? SESSION_BIT : 0;
        std::string countUnderTheBox;
        std::uint8_t echoUnderTheBox = 0;
        bool pollsWentOn = true;
        SetMessageBoxShower([&](const TMessageBoxRequest& request) {
            m_boxes.push_back(request);
            // The person reads the box while five pulses arrive.
            for (int i = 0; i < 5; ++i)
                for (std::uint8_t pulse : {PULSE_BIT, std::uint8_t(0)})
                    pollsWentOn = pollsWentOn && ControlForAFewPolls(f, session | pulse);
            countUnderTheBox = f.Edit3.Text();
            echoUnderTheBox = m_fake->Register(DATA) & 0x01;
        });
        if (ownBox) {
            f.Edit4.SetText("x");
            m_fake->SetRegister(CONTROL, SESSION_BIT);
        } else {
            QTest::mouseClick(&f.SpeedButton5, Qt::LeftButton);
        }
        QTRY_COMPARE(m_boxes.size(), size_t(1));
        QVERIFY(pollsWentOn);
        QCOMPARE(countUnderTheBox, std::string("5"));
        QCOMPARE(echoUnderTheBox, echoAtStart ^ 0x01); // five answers
        RunEventLoopFor(50);
        QCOMPARE(m_boxes.size(), size_t(1));
    }

    void theLogIsSavedInTheCurrentDirectoryInCp1251WithCrLf() {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QVERIFY(QDir::setCurrent(folder.path()));
        TForm1& f = Form();
        f.Timer3.SetEnabled(false);
        f.RichEdit1.AddLine("14:05:09 Принят код 15");
        f.RichEdit1.AddLine("14:06:00 Принят код 3");
        QTest::mouseClick(&f.SpeedButton5, Qt::LeftButton);
        const QString file = folder.filePath(QStringLiteral("RX_Lod.txt"));
        const QByteArray line1("14:05:09 \xCF\xF0\xE8\xED\xFF\xF2 \xEA\xEE\xE4 15\r\n");
        const QByteArray line2("14:06:00 \xCF\xF0\xE8\xED\xFF\xF2 \xEA\xEE\xE4 3\r\n");
        QCOMPARE(ReadFile(file), line1 + line2);

        // A second save replaces the file with the log as it is now.
        f.RichEdit1.clear();
        f.RichEdit1.AddLine("14:06:00 Принят код 3");
        QTest::mouseClick(&f.SpeedButton5, Qt::LeftButton);
        QCOMPARE(ReadFile(file), line2);
        QVERIFY(m_boxes.empty());

        // A file that cannot be created is reported, and the log stays.
        QVERIFY(QFile::remove(file));
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("RX_Lod.txt")));
        QTest::mouseClick(&f.SpeedButton5, Qt::LeftButton);
        QCOMPARE(m_boxes.size(), size_t(1));
        QCOMPARE(m_boxes[0].Text, std::string("Cannot create file RX_Lod.txt."));
        QCOMPARE(f.RichEdit1.Lines(), std::vector<std::string>{"14:06:00 Принят код 3"});
    }

    // --- transmitter ---

    void aBurstSendsItsPulsesEndsTheSessionAndBeepsOnAMatch() {
        TForm1& f = Form();
        ReceiverOff(f);
        AnswerEveryPulse();
        f.Edit2.SetText("3");
        f.TrackBar2.SetPosition(0);
        QCOMPARE(f.Label7.Caption(),
                 std::string("Контроль  Данные  Бит CLK     Управление       Задержка : 0"));
        m_fake->PortTrace.clear();

        QTest::mouseClick(&f.SpeedButton2, Qt::LeftButton);
        QCOMPARE(f.Edit1.Text(), std::string("3"));
        QCOMPARE(LowGoingPulses(m_fake->PortTrace), 3);
        QCOMPARE(f.Gauge1.MaxValue(), 3);
        QCOMPARE(f.Gauge1.Progress(), 3);
        QCOMPARE(f.Gauge1.ForeColor(), clScrollBar);
        QCOMPARE(m_fake->Register(CONTROL) & (SESSION_BIT | PULSE_BIT), 0); // session low, pulse high
        QCOMPARE(m_sound.Beeps, std::vector<TBeep>{TBeep::Default});
        QCOMPARE(f.Edit6.Text(), std::string("0"));
        QVERIFY(!f.Timer2.Enabled());
        QVERIFY(m_boxes.empty());
    }

    void aMismatchRaisesTheDelayAndTimer2RepeatsTheBurstUntilItMatches() {
        TForm1& f = Form();
        ReceiverOff(f);
        f.Edit2.SetText("2");
        f.TrackBar2.SetPosition(0);
        // Longer than the last step's sleep, so that the repeat comes after the click returns.
        f.SpinEdit1.SetValue(200);
        QCOMPARE(f.Timer2.Interval(), 200);

        QTest::mouseClick(&f.SpeedButton2, Qt::LeftButton); // nobody answers
        QCOMPARE(f.TrackBar2.Position(), 15);
        QCOMPARE(f.Label7.Caption(),
                 std::string("Контроль  Данные  Бит CLK     Управление      Задержка : 15"));
        QVERIFY(f.Timer2.Enabled());
        QVERIFY(m_sound.Beeps.empty());

        AnswerEveryPulse();
        QTRY_VERIFY(!f.Timer2.Enabled());
        QVERIFY(f.HandlerCalls["Timer2Timer"] >= 1);
        QCOMPARE(m_sound.Beeps, std::vector<TBeep>{TBeep::Default});
        QCOMPARE(f.TrackBar2.Position(), 15);
        QCOMPARE(f.Edit1.Text(), std::string("2"));
    }

    // A pause shorter than the last step's sleep: every repeat falls due inside the burst that
    // the previous repeat started. Repeats that keep failing must follow one another, not nest
    // inside each other without end.
    void repeatsThatKeepFailingDoNotNestInsideEachOther() {
        TForm1& f = Form();
        ReceiverOff(f);
        f.Edit2.SetText("1");
        f.TrackBar2.SetPosition(5);
        f.SpinEdit2.SetValue(0); // the delay stays at 5 ms
        f.SpinEdit1.SetValue(1);
        int depth = 0, deepest = 0;
        const TNotifyEvent repeat = f.Timer2.OnTimer;
        f.Timer2.OnTimer = [&] {
            deepest = std::max(deepest, ++depth);
            repeat();
            --depth;
        };

        QTest::mouseClick(&f.SpeedButton2, Qt::LeftButton); // nobody answers
        QTRY_VERIFY(f.HandlerCalls["Timer2Timer"] >= 10);
        QVERIFY(f.Timer2.Enabled());
        QCOMPARE(deepest, 1);
    }

    void offDuringABurstKeepsTheRemainderForTheNextBurst() {
        TForm1& f = Form();
        ReceiverOff(f);
        f.CheckBox2.SetChecked(false);
        f.TrackBar2.SetPosition(0);
        bool pressed = false;
        {
            // Pressed twice between the same two steps, after the sixth pulse.
            TAtEveryDispatch between([&] {
                if (!pressed && f.Edit1.Text() == "6") {
                    pressed = true;
                    QTest::mouseClick(&f.SpeedButton4, Qt::LeftButton);
                    QTest::mouseClick(&f.SpeedButton4, Qt::LeftButton);
                }
            });
            QTest::mouseClick(&f.SpeedButton2, Qt::LeftButton);
        }
        QVERIFY(pressed);
        QCOMPARE(f.Edit1.Text(), std::string("6"));
        QCOMPARE(f.Edit2.Text(), std::string("9")); // changed once, by the first press
        QCOMPARE(m_sound.Beeps, std::vector<TBeep>{TBeep::Warning});
        QVERIFY(m_fake->Register(CONTROL) & SESSION_BIT); // the session line stays high

        m_fake->PortTrace.clear();
        QTest::mouseClick(&f.SpeedButton2, Qt::LeftButton);
        QCOMPARE(f.Edit1.Text(), std::string("9"));
        QCOMPARE(LowGoingPulses(m_fake->PortTrace), 9);
        QCOMPARE(m_fake->Register(CONTROL) & SESSION_BIT, 0);
    }

    void closingTheWindowEndsTheRx2LoopAndTheBurstAroundIt() {
        TForm1& f = Form();
        f.Edit2.SetText("1000");
        f.TrackBar2.SetPosition(1);
        bool rx2Chosen = false;
        bool rx2Returned = false;
        bool safetyStop = false;
        QTimer::singleShot(5000, [&] {
            safetyStop = true;
            LoopStop = TxStop = true;
        });
        TAtEveryDispatch inBurst([&] {
            if (rx2Chosen || f.Edit1.Text() != "2")
                return;
            rx2Chosen = true;
            QTimer::singleShot(20, [&] { f.close(); });
            QTest::mouseClick(&f.RadioButton2, Qt::LeftButton); // the loop runs in here
            rx2Returned = true;
        });
        QTest::mouseClick(&f.SpeedButton2, Qt::LeftButton);
        QVERIFY(!safetyStop);
        QVERIFY(rx2Chosen && rx2Returned);
        QVERIFY(LoopStop && TxStop);
        QVERIFY(!f.isVisible());
        QVERIFY(std::stoi(f.Edit1.Text()) < 1000);
        QCOMPARE(f.Edit3.Text(), std::string("0"));
    }

    // A copy in RX2 mode does not poll while it sends: the burst runs to its end inside the
    // loop's dispatch, and then the loop polls on.
    void txPressedInsideTheRx2LoopRunsItsBurstToTheEndAndTheLoopGoesOn() {
        TForm1& f = Form();
        f.Edit2.SetText("3");
        f.TrackBar2.SetPosition(0);
        f.CheckBox2.SetChecked(false); // no echo count, so no repeat
        m_fake->SetRegister(CONTROL, 0x00);
        QTRY_COMPARE(f.Edit3.Tag, 0);
        m_fake->PortTrace.clear();
        bool pressed = false;
        bool safetyStop = false;
        std::string sentAfterTheBurst, countAfterTheBurst;
        QTimer::singleShot(5000, [&] {
            safetyStop = true;
            LoopStop = TxStop = true;
        });
        TAtEveryDispatch inLoop([&] {
            if (!f.RadioButton2.Checked())
                return;
            if (!pressed) {
                pressed = true;
                QTest::mouseClick(&f.SpeedButton2, Qt::LeftButton); // the burst runs in here
                sentAfterTheBurst = f.Edit1.Text();
                countAfterTheBurst = f.Edit3.Text();
                m_fake->SetRegister(CONTROL, PULSE_BIT); // a pulse for the loop
            } else if (f.Edit3.Text() == "1") {
                QTest::mouseClick(&f.RadioButton1, Qt::LeftButton);
            }
        });
        QTest::mouseClick(&f.RadioButton2, Qt::LeftButton);
        QVERIFY(pressed && !safetyStop);
        QCOMPARE(sentAfterTheBurst, std::string("3"));
        QCOMPARE(LowGoingPulses(m_fake->PortTrace), 3);
        QCOMPARE(countAfterTheBurst, std::string("0")); // the loop did not poll meanwhile
        // The loop counted the pulse after the burst; RX1 then ended it.
        QVERIFY(f.RadioButton1.Checked() && f.Timer4.Enabled());
        QCOMPARE(f.Edit3.Text(), std::string("0"));
        QVERIFY(m_boxes.empty());
    }

    void aCountThatIsNotANumberIsReportedOnceAndSendsNothing() {
        TForm1& f = Form();
        f.Edit1.SetText("5");
        f.Edit2.SetText("x");
        m_fake->PortTrace.clear();
        QTest::mouseClick(&f.SpeedButton2, Qt::LeftButton);
        QCOMPARE(m_boxes.size(), size_t(1));
        QCOMPARE(m_boxes[0].Text, std::string("'x' is not a valid integer value."));
        QCOMPARE(m_boxes[0].Icon, QMessageBox::Critical);
        QCOMPARE(f.Edit1.Text(), std::string("0"));
        QCOMPARE(f.Gauge1.MaxValue(), 100);
        QCOMPARE(LowGoingPulses(m_fake->PortTrace), 0);
    }

    // --- guide ---

    void theGuideNamesThePinOfTheChosenBit() {
        TForm1& f = Form();
        struct TStep {
            const char* Action;
            std::function<void()> Act;
            const char* Guide;
        };
        const auto typeBit = [&](const char* text) {
            f.ComboBox3.lineEdit()->selectAll();
            QTest::keyClicks(&f.ComboBox3, text);
        };
        const std::vector<TStep> steps{
            {"ВХОДЫ chosen", [&] { QTest::keyClick(&f.ComboBox2, Qt::Key_Up); }, " Не поддерживает "},
            {"8 typed", [&] { typeBit("8"); }, " Bit 2* = 8:     Pin15"},
            {"ДАННЫХ chosen", [&] { QTest::keyClick(&f.ComboBox2, Qt::Key_Up); }, " Bit 2* = 8 :      Pin5"},
            {"2 typed", [&] { typeBit("2"); }, " Bit 2* = 2 :      Pin3"},
            {"3 typed", [&] { typeBit("3"); }, " Bit 2* = 2 :      Pin3"},
            {"КОНТРОЛЯ chosen",
             [&] {
                 QTest::keyClick(&f.ComboBox2, Qt::Key_Down);
                 QTest::keyClick(&f.ComboBox2, Qt::Key_Down);
             },
             " Не поддерживает "},
        };
        for (const TStep& step : steps) {
            step.Act();
            QVERIFY2(f.StaticText1.Caption() == step.Guide, step.Action);
        }
        QCOMPARE(f.ComboBox2.Text(), std::string("КОНТРОЛЯ"));
    }

    // --- commands ---

    void secondCopy_data() {
        QTest::addColumn<bool>("inOwnFolder");
        QTest::newRow("found in the program's own folder") << true;
        // The current directory is never searched; nothing found is not reported.
        QTest::newRow("only in the current directory") << false;
    }
    void secondCopy() {
        QFETCH(bool, inOwnFolder);
        QTemporaryDir own;
        QTemporaryDir current;
        QVERIFY(own.isValid() && current.isValid());
        const QString name = QStringLiteral("verdan-copy-under-test");
        MakeExecutable((inOwnFolder ? own : current).filePath(name), "#!/bin/sh\n");
        QVERIFY(QDir::setCurrent(current.path()));
        m_programFile = PathOf(own.filePath(name));
        TForm1& f = Form();
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        const int left = f.frameGeometry().left();

        QTest::mouseClick(&f.SpeedButton8, Qt::LeftButton);
        QCOMPARE(f.windowTitle(), QStringLiteral("VERDAN - Первая копия"));
        QTRY_COMPARE(f.frameGeometry().left(), left + 220);
        QTest::mouseClick(&f.SpeedButton8, Qt::LeftButton);
        QTRY_COMPARE(f.frameGeometry().left(), left + 440);
        QCOMPARE(f.windowTitle(), QStringLiteral("VERDAN - Первая копия"));
        QCOMPARE(QApplication::applicationName(), QStringLiteral("VERDAN"));

        const std::vector<std::filesystem::path> expected(inOwnFolder ? 2 : 0, m_programFile);
        QCOMPARE(m_launched, expected);
        for (const auto& program : m_launched)
            QVERIFY(program.is_absolute());
        QVERIFY(m_boxes.empty());
    }

    void secondCopyIsARealIndependentProcessWithoutArguments() {
        QTemporaryDir own;
        QTemporaryDir current;
        QVERIFY(own.isValid() && current.isValid());
        const QString started = own.filePath(QStringLiteral("started"));
        // Notes its pid, argument count and working directory, then waits to be ended.
        MakeExecutable(own.filePath(QStringLiteral("verdan-copy-under-test")),
                       "#!/bin/sh\n"
                       "exec </dev/null >/dev/null 2>&1\n"
                       "dir=$(dirname \"$0\")\n"
                       "printf '%s\\n%s\\n%s\\n' \"$$\" \"$#\" \"$(pwd -P)\" > \"$dir/started.part\"\n"
                       "mv \"$dir/started.part\" \"$dir/started\"\n"
                       "exec sleep 30\n");
        QVERIFY(QDir::setCurrent(current.path()));
        m_programFile = PathOf(own.filePath(QStringLiteral("verdan-copy-under-test")));
        m_realLauncher = true;
        TForm1& f = Form();

        TProcessGuard copy;
        QTest::mouseClick(&f.SpeedButton8, Qt::LeftButton);
        QTRY_VERIFY(QFile::exists(started));
        std::istringstream notes(ReadFile(started).toStdString());
        pid_t pid = 0;
        int arguments = -1;
        std::string folder;
        notes >> pid >> arguments >> folder;
        QVERIFY(pid > 0);
        copy.Watch(pid);
        QVERIFY(ProcessRunning(pid));
        QCOMPARE(arguments, 0);
        QCOMPARE(QString::fromStdString(folder), QFileInfo(current.path()).canonicalFilePath());
        QVERIFY(m_boxes.empty());
        QVERIFY(copy.End());
    }

    void theInformationBoxesInOrder() {
        TForm1& f = Form();
        QTest::mouseClick(&f.SpeedButton7, Qt::LeftButton);
        QCOMPARE(m_boxes.size(), size_t(2));
        QCOMPARE(m_boxes[0].Caption, std::string("Информация"));
        QCOMPARE(m_boxes[0].Text,
                 std::string("Это учебный пример взаимодействия органов управления и сигналов "
                             "в LPT программе, с сайта   ") +
                     VERDAN_AUTHOR_URL);
        QCOMPARE(m_boxes[1].Caption, std::string(11, ' ') + "Небольшая просьба к Вам : ");
        QCOMPARE(m_boxes[1].Text,
                 std::string("Если Вас не затруднит, присылайте свои отзывы и предложнения о "
                             "проекте или пишите в гостевую книгу "));
        for (const TMessageBoxRequest& box : m_boxes) {
            QCOMPARE(box.Icon, QMessageBox::Information);
            QCOMPARE(box.Owner, static_cast<QWidget*>(&f));
        }
    }
};

QTEST_MAIN(TstHandlers)
#include "tst_handlers.moc"
