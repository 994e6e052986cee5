// The kinds of control of the toolkit layer, each with the behaviour the program relies on,
// driven through real widgets and real input events.
#include "application.h"
#include "controls.h"
#include "convert.h"
#include "glyphs.h"
#include "log_file.h"
#include "system_colors.h"

#include <QComboBox>
#include <QEventLoop>
#include <QFile>
#include <QListView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <thread>

using namespace verdan;
using namespace verdan::vcl;

class TstControls : public QObject {
    Q_OBJECT

  private:
    // A shown top-level holder, so that focus and input reach the controls.
    std::unique_ptr<QWidget> m_window;
    int m_changes = 0;
    // Counts the box requests that reach the function installed by init, so a reported failure
    // adds one here and no modal box stops the run.
    int m_boxes = 0;

    QWidget* Window() { return m_window.get(); }
    // Controls must be created before this call, because showing a parent shows the children it
    // has at that moment; one added later needs its own show(). The window is activated as well,
    // since a widget reports hasFocus() only inside the active window.
    void Show() {
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    }

  private Q_SLOTS:
    void init() {
        m_window = std::make_unique<QWidget>();
        m_window->resize(400, 200);
        m_changes = 0;
        m_boxes = 0;
        SetMessageBoxShower([this](const TMessageBoxRequest&) { ++m_boxes; });
    }
    void cleanup() {
        // By now the test's local controls are destroyed and have left their parent, so the window
        // does not try to delete objects that lived on the stack.
        m_window.reset();
        SetMessageBoxShower({});
    }

    // --- timer ---

    void timerTicksOnlyThroughTheEventQueue() {
        TTimer timer;
        int ticks = 0;
        timer.OnTimer = [&] { ++ticks; };
        timer.SetInterval(1);
        // Sleeping blocks the thread without dispatching events. Five intervals pass, yet no tick
        // may arrive until QTRY_VERIFY below lets the event loop run.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        QCOMPARE(ticks, 0);
        QTRY_VERIFY(ticks >= 3);
    }

    // The pause starts at 0 ms and the second SetEnabled(true) comes at about 300 ms. If the pause
    // is kept, the tick is due at 600 ms, inside the 450 ms limit that ends near 750 ms; a
    // restarted pause would end at about 900 ms and miss it.
    void timerEnablingAnEnabledTimerKeepsItsPause() {
        TTimer timer;
        int ticks = 0;
        timer.OnTimer = [&] { ++ticks; };
        timer.SetInterval(600);
        timer.SetEnabled(false);
        timer.SetEnabled(true);
        QTest::qWait(300);
        timer.SetEnabled(true);
        // Had it started anew, the first tick would come 600 ms from now.
        QTRY_COMPARE_WITH_TIMEOUT(ticks, 1, 450);
    }

    // Qt Test pairs a slot ending in _data with the slot of the same name and runs that test once
    // per row, with init and cleanup around each run.
    void timerNewIntervalStartsThePauseAnew_data() {
        QTest::addColumn<int>("newInterval");
        QTest::addColumn<bool>("restarts");
        QTest::newRow("other interval") << 700 << true;
        QTest::newRow("same interval") << 600 << false;
    }
    void timerNewIntervalStartsThePauseAnew() {
        QFETCH(int, newInterval);
        QFETCH(bool, restarts);
        TTimer timer;
        int ticks = 0;
        timer.OnTimer = [&] { ++ticks; };
        timer.SetInterval(600);
        QTest::qWait(300);
        timer.SetInterval(newInterval);
        // This wait ends about 750 ms after the start. With 600 set again the first pause goes on
        // and ticks once at 600 ms; with 700 a new pause began at 300 ms and is not due before
        // 1000 ms, so the count is still 0.
        QTest::qWait(450);
        QCOMPARE(ticks, restarts ? 0 : 1);
        QCOMPARE(timer.Interval(), newInterval);
    }

    // Enabled and ticking are separate states: an interval of 0 leaves the timer enabled but idle,
    // unlike a plain QTimer, which fires on each pass of the event loop at 0. Setting a positive
    // interval later is enough to start it, with no further SetEnabled.
    void timerIntervalZeroNeverTicks() {
        TTimer timer;
        int ticks = 0;
        timer.OnTimer = [&] { ++ticks; };
        timer.SetInterval(0);
        QVERIFY(timer.Enabled());
        QVERIFY(!timer.IsTicking());
        QTest::qWait(50);
        QCOMPARE(ticks, 0);
        timer.SetInterval(1);
        QTRY_VERIFY(ticks > 0);
    }

    // A handler that dispatches events (a burst, a modal box) sees the other timers tick inside
    // it, but never enters itself again; its own rhythm goes on once it has returned.
    void timerTicksOthersButNotItselfInsideItsDispatchingHandler() {
        TTimer timer, other;
        int depth = 0, reentered = 0, ticks = 0, otherTicksInside = 0;
        // Adds 1 only while the other handler sits in its nested loop, where depth is 1; ticks
        // outside add 0.
        other.OnTimer = [&] { otherTicksInside += depth; };
        timer.OnTimer = [&] {
            ++ticks;
            if (depth > 0) {
                ++reentered;
                return;
            }
            // Only the first tick opens a nested loop. Later ones return at once, so ticks passing
            // 5 proves that the timer kept running after the long handler ended.
            if (ticks > 1)
                return;
            ++depth;
            QEventLoop loop;
            // The nested loop lasts 30 ms, time for many ticks of both 1 ms timers. The other
            // timer has to use it, while a tick of this one would be caught by the depth check
            // above.
            QTimer::singleShot(30, &loop, &QEventLoop::quit);
            loop.exec();
            --depth;
        };
        other.SetInterval(1);
        timer.SetInterval(1);
        QTRY_VERIFY(ticks > 5);
        QCOMPARE(reentered, 0);
        QVERIFY(otherTicksInside > 5);
    }

    void timerDisabledStops() {
        TTimer timer;
        int ticks = 0;
        timer.OnTimer = [&] { ++ticks; };
        timer.SetInterval(1);
        QTRY_VERIFY(ticks > 0);
        timer.SetEnabled(false);
        // Taken after disabling, so a tick already queued but delivered later would show up as a
        // difference after the 30 ms wait.
        const int stoppedAt = ticks;
        QTest::qWait(30);
        QCOMPARE(ticks, stoppedAt);
    }

    // --- edit ---

    void editChangeFiresOnEveryChangeOfTheText() {
        TEdit edit(Window());
        edit.SetText("0");
        // Assigned after the first SetText, so that preparing the field is not counted.
        edit.OnChange = [this] { ++m_changes; };
        Show();
        edit.setFocus();

        edit.SetText("0");
        QCOMPARE(m_changes, 0); // the same text is no change

        edit.SetText("15");
        QCOMPARE(m_changes, 1);

        // End puts the cursor behind \"15\", so the digits are appended. Each key is a change of
        // its own, which takes the count from 1 to 3.
        QTest::keyClick(&edit, Qt::Key_End);
        QTest::keyClicks(&edit, "27");
        QCOMPARE(m_changes, 3);
        QCOMPARE(edit.Text(), std::string("1527"));

        QTest::keyClick(&edit, Qt::Key_Backspace);
        QCOMPARE(m_changes, 4);
        QCOMPARE(edit.Text(), std::string("152"));
    }

    void editColourIsKeptAndShown() {
        TEdit edit(Window());
        QCOMPARE(edit.Color(), clWindow);
        edit.SetColor(clYellow);
        QCOMPARE(edit.Color(), clYellow);
        // Base is the palette role that fills the background of a text field, so this checks what
        // is painted and not just the stored value.
        QCOMPARE(edit.palette().color(QPalette::Base), QColor(255, 255, 0));
    }

    // --- combo box ---

    void comboBoxFiresOnUserEditsAndPicksOnly() {
        TComboBox combo(Window());
        combo.SetItems({"1", "2", "4", "8"});
        combo.SetText("4");
        combo.OnChange = [this] { ++m_changes; };
        Show();

        // The program's own changes fire nothing.
        combo.SetText("2");
        // Selecting by index also sets the text: item 0 is \"1\", which replaces the \"2\" set
        // just before, still without an event.
        combo.SelectItem(0);
        combo.AddItem("16");
        QCOMPARE(m_changes, 0);
        QCOMPARE(combo.Text(), std::string("1"));

        // Typing: one event per edit, and a text that is no item stays as typed.
        combo.setFocus();
        // With the whole text selected, the typed character replaces it in a single edit, hence
        // one event and not a removal followed by an insertion.
        combo.lineEdit()->selectAll();
        QTest::keyClicks(&combo, "3");
        QCOMPARE(m_changes, 1);
        // An editable QComboBox by default inserts unknown text as a new item on Return. The item
        // list checked below must not have gained a \"3\".
        QTest::keyClick(&combo, Qt::Key_Return);
        QCOMPARE(combo.Text(), std::string("3"));
        QCOMPARE(combo.Items(), (std::vector<std::string>{"1", "2", "4", "8", "16"}));

        // Picking an item with the keyboard.
        m_changes = 0;
        // Starts from index 1, the item \"2\", so one press of Down lands on \"4\". The SelectItem
        // call itself adds nothing to the count.
        combo.SelectItem(1);
        QTest::keyClick(&combo, Qt::Key_Down);
        QCOMPARE(m_changes, 1);
        QCOMPARE(combo.Text(), std::string("4"));

        // Enter, or leaving the field, after typing an item's text adds nothing.
        m_changes = 0;
        combo.lineEdit()->selectAll();
        QTest::keyClicks(&combo, "2");
        QTest::keyClick(&combo, Qt::Key_Return);
        QCOMPARE(m_changes, 1);
        combo.lineEdit()->selectAll();
        QTest::keyClicks(&combo, "8");
        QCOMPARE(m_changes, 2);
        // This widget is created after Show, so it has to be shown by hand before it can take the
        // focus from the combo box.
        QWidget other(Window());
        other.setFocusPolicy(Qt::StrongFocus);
        other.show();
        other.setFocus();
        QTRY_VERIFY(other.hasFocus());
        QCOMPARE(m_changes, 2);
        QCOMPARE(combo.Text(), std::string("8"));
    }

    void comboBoxPickingTheShownItemFiresAgain() {
        TComboBox combo(Window());
        combo.SetItems({"ДАННЫХ", "ВХОДЫ", "КОНТРОЛЯ"});
        combo.SelectItem(2);
        combo.OnChange = [this] { ++m_changes; };
        Show();
        combo.showPopup();
        QAbstractItemView* list = combo.view();
        QTRY_VERIFY(list->isVisible());
        // Index 2 is already the current item, so the pick changes neither index nor text. A
        // handler tied to index changes would stay silent here; the event has to come from the act
        // of picking.
        list->setCurrentIndex(combo.model()->index(2, 0));
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(m_changes, 1);
        QCOMPARE(combo.Text(), std::string("КОНТРОЛЯ"));
    }

    // --- radio buttons ---

    void radioClickFiresOnlyWhenAButtonBecomesChecked() {
        // The three buttons share one parent, which makes them one exclusive group: checking one
        // unchecks the others.
        TRadioButton rx1(Window()), rx2(Window()), off(Window());
        rx1.setText("RX1");
        rx2.setText("RX2");
        off.setText("OFF");
        rx1.setGeometry(0, 0, 60, 20);
        rx2.setGeometry(60, 0, 60, 20);
        off.setGeometry(120, 0, 60, 20);
        // Checked before the handlers are attached, so clicks[0] starts at 0 and stays there when
        // RX1 merely loses its check.
        rx1.SetChecked(true);
        int clicks[3] = {};
        rx1.OnClick = [&] { ++clicks[0]; };
        rx2.OnClick = [&] { ++clicks[1]; };
        off.OnClick = [&] { ++clicks[2]; };
        Show();

        QTest::mouseClick(&rx2, Qt::LeftButton);
        QVERIFY(rx2.Checked() && !rx1.Checked() && !off.Checked());
        QCOMPARE(clicks[0], 0);
        QCOMPARE(clicks[1], 1);

        QTest::mouseClick(&rx2, Qt::LeftButton); // already checked
        QCOMPARE(clicks[1], 1);

        off.SetChecked(true); // the program's check fires as well, once
        QVERIFY(!rx2.Checked());
        QCOMPARE(clicks[2], 1);
        QCOMPARE(clicks[1], 1);

        // The arrow keys move the focus and the choice together.
        off.setFocus(Qt::TabFocusReason);
        // Left moves from OFF to its neighbour RX2. That button becomes checked again, so its
        // count goes from 1 to 2 through the keyboard alone.
        QTest::keyClick(&off, Qt::Key_Left);
        QVERIFY(rx2.Checked() && rx2.hasFocus());
        QCOMPARE(clicks[1], 2);
    }

    // --- speed button ---

    void speedButtonNeverTakesTheFocusAndIgnoresTheMouseWhenDisabled() {
        TSpeedButton button(Window());
        button.SetCaption("TX");
        button.setGeometry(0, 0, 31, 21);
        int clicks = 0;
        button.OnClick = [&] { ++clicks; };
        Show();
        // Without a focus policy a press on the button leaves the focus in the field being edited,
        // so that field sees no focus-out.
        QCOMPARE(button.focusPolicy(), Qt::NoFocus);
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(clicks, 1);
        QVERIFY(!button.hasFocus());
        button.SetEnabled(false);
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(clicks, 1);
        button.Click(); // the program's click runs the handler regardless
        QCOMPARE(clicks, 2);
    }

    void glyphsHoldTwoImagesOnATransparentBackground_data() {
        QTest::addColumn<QPixmap>("glyph");
        QTest::addColumn<QColor>("lit");
        QTest::newRow("red lamp") << LampGlyph(QColor(230, 0, 0)) << QColor(230, 0, 0);
        QTest::newRow("green lamp") << LampGlyph(QColor(0, 200, 0)) << QColor(0, 200, 0);
        QTest::newRow("save") << SaveGlyph() << QColor(220, 0, 0);
    }
    void glyphsHoldTwoImagesOnATransparentBackground() {
        QFETCH(QPixmap, glyph);
        QFETCH(QColor, lit);
        // Two images of 16 by 16 side by side: the enabled look starts at x = 0, the disabled one
        // at x = 16.
        QCOMPARE(glyph.size(), QSize(32, 16));
        const QImage image = glyph.toImage();
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(image.pixel(16, 0)), 0);
        // Looks in one half for a pixel that is nearly opaque, strongly saturated and less than 20
        // degrees of hue from the lit colour. For the green lamp, hue 120, that means 101 to 139.
        // Grey has no saturation, so a disabled half cannot match.
        auto hasColour = [&](int left) {
            for (int y = 0; y < 16; ++y)
                for (int x = left; x < left + 16; ++x) {
                    const QColor c = image.pixelColor(x, y);
                    if (c.alpha() > 200 && c.hsvSaturation() > 150 &&
                        std::abs(c.hsvHue() - lit.hsvHue()) < 20)
                        return true;
                }
            return false;
        };
        QVERIFY(hasColour(0));   // enabled: in colour
        QVERIFY(!hasColour(16)); // disabled: grey

        TSpeedButton button(Window());
        button.SetGlyph(glyph);
        const QImage shownEnabled = button.icon().pixmap(16, 16, QIcon::Normal).toImage();
        const QImage shownDisabled = button.icon().pixmap(16, 16, QIcon::Disabled).toImage();
        // QImage compares unequal when the pixel formats differ, so both sides are brought to
        // ARGB32 before the halves are compared.
        const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(shownEnabled.convertToFormat(QImage::Format_ARGB32), argb.copy(0, 0, 16, 16));
        QCOMPARE(shownDisabled.convertToFormat(QImage::Format_ARGB32), argb.copy(16, 0, 16, 16));
    }

    // --- track bar ---

    void trackBarProgramPositionIsClampedAndFiresOncePerChange_data() {
        QTest::addColumn<qint64>("set");
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("changes");
        QTest::newRow("inside") << qint64(85) << 85 << 1;
        QTest::newRow("above") << qint64(115) << 100 << 1;
        QTest::newRow("below") << qint64(-3) << 0 << 1;
        // The value fits only in 64 bits, which is why the requested position is a qint64 while
        // the resulting one is an int. It has to end at the upper limit, 100.
        QTest::newRow("beyond 32 bits") << qint64(5000000000) << 100 << 1;
        QTest::newRow("unchanged") << qint64(70) << 70 << 0;
    }
    void trackBarProgramPositionIsClampedAndFiresOncePerChange() {
        QFETCH(qint64, set);
        QFETCH(int, position);
        QFETCH(int, changes);
        TTrackBar bar(Window());
        bar.SetRange(0, 100);
        bar.SetPosition(70);
        // A value outside the range 0 to 100, so it cannot be mistaken for a position that the
        // handler saw.
        int seen = -1;
        bar.OnChange = [&] {
            ++m_changes;
            seen = bar.Position();
        };
        bar.SetPosition(set);
        QCOMPARE(bar.Position(), position);
        QCOMPARE(m_changes, changes);
        if (changes)
            QCOMPARE(seen, position); // the handler sees the new position
    }

    // Unlike SetPosition, a user's scroll action fires even when the position stays put. From 49
    // the keys give 50 by Right, 50 again at the end, 50 by End and 49 by Left: four events for
    // two real moves.
    void trackBarFiresOnEachUserScrollAction() {
        TTrackBar bar(Window());
        bar.setGeometry(0, 0, 158, 24);
        bar.SetRange(0, 50);
        bar.SetPosition(49);
        std::vector<int> seen;
        bar.OnChange = [&] { seen.push_back(bar.Position()); };
        Show();
        bar.setFocus();
        QTest::keyClick(&bar, Qt::Key_Right);
        QTest::keyClick(&bar, Qt::Key_Right); // at the end: the position stays, the event fires
        QTest::keyClick(&bar, Qt::Key_End);
        QTest::keyClick(&bar, Qt::Key_Left);
        QCOMPARE(seen, (std::vector<int>{50, 50, 50, 49}));
    }

    // --- spin edit ---

    void spinEditTypedValueIsClampedWhenTheFocusLeaves() {
        TSpinEdit spin(Window());
        spin.SetMinValue(1);
        spin.SetMaxValue(10000);
        spin.SetValue(300);
        spin.OnChange = [this] { ++m_changes; };
        QWidget other(Window());
        other.setFocusPolicy(Qt::StrongFocus);
        other.move(0, 50);
        Show();
        spin.setFocus();
        spin.selectAll();
        QTest::keyClicks(&spin, "20000");
        QCOMPARE(spin.Value(), 20000);
        // The selected \"300\" is replaced by the first digit and four more follow, so five keys
        // make five changes. While the focus stays, the value reads as typed, even at twice the
        // maximum.
        QCOMPARE(m_changes, 5);
        other.setFocus();
        QTRY_VERIFY(other.hasFocus());
        QCOMPARE(spin.Value(), 10000);
        QCOMPARE(spin.Text(), std::string("10000"));
        // Leaving the field writes the clamped text back, and that correction is a change as well,
        // the sixth.
        QCOMPARE(m_changes, 6);
    }

    // Equal bounds of 0 and 0 mean no limits, so \"-12\" is read as it stands. Text that is no
    // number falls back to the minimum, which is 1 in the bounded rows and 0 in the others.
    void spinEditValues_data() {
        QTest::addColumn<int>("minimum");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        QTest::newRow("a number") << 1 << 10000 << "300" << 300;
        QTest::newRow("not a number reads as the minimum") << 1 << 10000 << "abc" << 1;
        QTest::newRow("empty reads as the minimum") << 1 << 10000 << "" << 1;
        QTest::newRow("typed beyond the range reads as typed") << 1 << 10000 << "-5" << -5;
        QTest::newRow("no bounds, negative") << 0 << 0 << "-12" << -12;
        QTest::newRow("no bounds, not a number") << 0 << 0 << "x" << 0;
    }
    void spinEditValues() {
        QFETCH(int, minimum);
        QFETCH(int, maximum);
        QFETCH(QString, text);
        QFETCH(int, value);
        TSpinEdit spin(Window());
        spin.SetMinValue(minimum);
        spin.SetMaxValue(maximum);
        // SetText stores the text without clamping, which is how \"-5\" can be read back below a
        // minimum of 1. SetValue, by contrast, clamps at once.
        spin.SetText(text.toStdString());
        QCOMPARE(spin.Value(), value);
    }

    void spinEditButtonsAndProgramClamp_data() {
        QTest::addColumn<int>("minimum");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<qint64>("start");
        QTest::addColumn<bool>("up");
        QTest::addColumn<int>("after");
        QTest::newRow("up at the maximum") << 1 << 10000 << qint64(10000) << true << 10000;
        QTest::newRow("down") << 1 << 10000 << qint64(300) << false << 299;
        QTest::newRow("down at the minimum") << 1 << 10000 << qint64(1) << false << 1;
        // The program's -40 is first raised to the minimum 1, and the click then steps it to 2.
        // Stepping before clamping would have ended at 1.
        QTest::newRow("program value clamped") << 1 << 10000 << qint64(-40) << true << 2;
        QTest::newRow("no bounds, below zero") << 0 << 0 << qint64(0) << false << -1;
        QTest::newRow("no bounds, program value kept") << 0 << 0 << qint64(-7) << true << -6;
        // Even without bounds a step stops at the largest 32-bit value instead of wrapping round
        // to a negative one.
        QTest::newRow("no bounds, end of 32 bits") << 0 << 0 << qint64(2147483647) << true << 2147483647;
    }
    void spinEditButtonsAndProgramClamp() {
        QFETCH(int, minimum);
        QFETCH(int, maximum);
        QFETCH(qint64, start);
        QFETCH(bool, up);
        QFETCH(int, after);
        TSpinEdit spin(Window());
        spin.setGeometry(0, 0, 50, 22);
        spin.SetMinValue(minimum);
        spin.SetMaxValue(maximum);
        // The bounds must be in place before this call, since the value is clamped against those
        // in force at that moment.
        spin.SetValue(start);
        Show();
        QTest::mouseClick(up ? &spin.UpButton() : &spin.DownButton(), Qt::LeftButton);
        QCOMPARE(spin.Value(), after);
        QCOMPARE(spin.Text(), IntToStr(after));
    }

    void spinEditKeysStep() {
        TSpinEdit spin(Window());
        spin.SetMinValue(1);
        spin.SetMaxValue(10000);
        spin.SetValue(300);
        Show();
        spin.setFocus();
        QTest::keyClick(&spin, Qt::Key_Up);
        QTest::keyClick(&spin, Qt::Key_Up);
        QTest::keyClick(&spin, Qt::Key_Down);
        // Two steps up and one down from 300: 301.
        QCOMPARE(spin.Value(), 301);
    }

    // --- gauge ---

    void gaugeShowsItsPercentage_data() {
        QTest::addColumn<int>("maximum");
        QTest::addColumn<qint64>("progress");
        QTest::addColumn<int>("kept");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << 100 << qint64(0) << 0 << "0%";
        // The percentage is cut, not rounded: 1 * 100 / 3 gives 33, and in the next row 2 * 100 /
        // 3 gives 66.
        QTest::newRow("a third, truncated") << 3 << qint64(1) << 1 << "33%";
        QTest::newRow("two thirds, truncated") << 3 << qint64(2) << 2 << "66%";
        QTest::newRow("complete") << 15 << qint64(15) << 15 << "100%";
        QTest::newRow("beyond the maximum") << 15 << qint64(30) << 15 << "100%";
        QTest::newRow("below the minimum") << 15 << qint64(-1) << 0 << "0%";
        // With equal bounds the range is empty and there is nothing to divide by; the gauge keeps
        // progress 0 and shows 0%.
        QTest::newRow("maximum equal to minimum") << 0 << qint64(5) << 0 << "0%";
        // 2147483646 * 100 does not fit in 32 bits, so the product needs a wider type. The
        // quotient lies just under 100 and is cut to 99.
        QTest::newRow("large, no overflow") << 2147483647 << qint64(2147483646) << 2147483646 << "99%";
    }
    void gaugeShowsItsPercentage() {
        QFETCH(int, maximum);
        QFETCH(qint64, progress);
        QFETCH(int, kept);
        QFETCH(QString, text);
        TGauge gauge(Window());
        gauge.SetMaxValue(maximum);
        gauge.SetProgress(progress);
        QCOMPARE(gauge.Progress(), kept);
        QCOMPARE(QString::fromStdString(gauge.Text()), text);
    }

    void gaugeRefusesAMaximumBelowItsMinimum() {
        TGauge gauge(Window());
        gauge.SetProgress(40);
        try {
            gauge.SetMaxValue(-1);
            QFAIL("no error");
        } catch (const ERangeError& error) {
            // The lower limit in the message is the minimum plus one, 0 + 1. A maximum equal to
            // the minimum is still accepted, as the gauge row with maximum 0 shows.
            QCOMPARE(std::string(error.what()), std::string("Value must be between 1 and 2147483647"));
        }
        // A refused call leaves the old maximum in force, here the 100 that a new gauge starts
        // with.
        QCOMPARE(gauge.MaxValue(), 100);
        gauge.SetMaxValue(10); // a lower maximum pulls the progress down with it
        QCOMPARE(gauge.Progress(), 10);
        try {
            gauge.SetMinValue(11);
            QFAIL("no error");
        } catch (const ERangeError& error) {
            // The same rule from the other side: the upper limit named is the maximum less one, 10
            // - 1 = 9.
            QCOMPARE(std::string(error.what()), std::string("Value must be between -2147483647 and 9"));
        }
    }

    // --- colours and hints ---

    void colours_data() {
        QTest::addColumn<quint32>("colour");
        QTest::addColumn<QColor>("shown");
        QTest::newRow("navy") << quint32(clNavy) << QColor(0, 0, 128);
        QTest::newRow("blue") << quint32(clBlue) << QColor(0, 0, 255);
        QTest::newRow("lime") << quint32(clLime) << QColor(0, 255, 0);
        QTest::newRow("yellow") << quint32(clYellow) << QColor(255, 255, 0);
        // The system colours are compared with the palette of the running application, so these
        // rows hold under any style or theme. The named colours and the scroll bar have fixed
        // values.
        const QPalette palette = QGuiApplication::palette();
        QTest::newRow("button face") << quint32(clBtnFace) << palette.color(QPalette::Button);
        QTest::newRow("window") << quint32(clWindow) << palette.color(QPalette::Base);
        QTest::newRow("window text") << quint32(clWindowText) << palette.color(QPalette::WindowText);
        QTest::newRow("hint background") << quint32(clInfoBk) << palette.color(QPalette::ToolTipBase);
        QTest::newRow("scroll bar") << quint32(clScrollBar) << QColor(200, 200, 200);
    }
    void colours() {
        QFETCH(quint32, colour);
        QFETCH(QColor, shown);
        QCOMPARE(ToQColor(colour), shown);
    }

    void hintColourIsApplicationWide() {
        SetHintColor(clLime);
        QCOMPARE(HintColor(), clLime);
        // Read from QToolTip itself, because the colour belongs to the tool tips of the whole
        // application and not to one control.
        QCOMPARE(QToolTip::palette().color(QPalette::ToolTipBase), QColor(0, 255, 0));
    }

    // --- rich edit ---

    void richEditHoldsPlainLines() {
        TRichEdit log(Window());
        QVERIFY(log.Lines().empty());
        log.AddLine("14:05:09 Принят код 15");
        // Tags must come back as typed; a view that took the line for rich text would return just
        // the 2.
        log.AddLine("<b>2</b>");
        QCOMPARE(log.Lines(), (std::vector<std::string>{"14:05:09 Принят код 15", "<b>2</b>"}));
        QCOMPARE(log.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        // Tab moves on to the next control instead of typing a tab character into the log.
        QVERIFY(log.tabChangesFocus());
    }

    // The text that is saved is the view's own: a non-breaking space stays one (cp1251 has it,
    // at 0xA0), and a line broken with Shift+Return is a line of the file.
    void richEditTextKeepsNonBreakingSpaces() {
        TRichEdit log(Window());
        log.AddLine("14:05:09\u00A0Принят код 15");
        log.AddLine("a");
        // The key events go to the cursor, so it is moved behind \"a\" first; otherwise the break
        // and the \"b\" could land elsewhere.
        log.moveCursor(QTextCursor::End);
        QTest::keyClick(&log, Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(&log, "b");
        // QTextEdit's toPlainText turns a non-breaking space into an ordinary one, so it could not
        // give this result. Shift+Return puts a line separator, U+2028, into the document, and
        // that has to come out as \\n.
        QCOMPARE(log.Text(), std::string("14:05:09\u00A0Принят код 15\na\nb"));

        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath(QStringLiteral("RX_Lod.txt"));
        SaveLogFile(log.Text(), path.toStdString());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Checks the path from view to disk: U+00A0 becomes the single byte A0, each \\n becomes
        // \\r\\n, and the last line gets an ending although the text had none.
        QCOMPARE(file.readAll(),
                 QByteArray("14:05:09\xA0\xCF\xF0\xE8\xED\xFF\xF2 \xEA\xEE\xE4 15\r\na\r\nb\r\n"));
    }

    // What counts as a change by the user, after which a timer's failure is reported anew:
    // every input of the user into a control, and none of the program's own changes.
    void userChangesAreNotedAndTheProgramsAreNot_data() {
        // The action is both the row's name and the key into the map of the test, so a new row
        // needs an entry there with exactly the same text; at() throws for an unknown key.
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("byTheUser");
        for (const char* action : {"type into an edit", "type into a combo box", "pick in a combo box",
                                   "click a check box", "click a radio button", "click a speed button",
                                   "move a track bar", "step a spin edit", "type into the rich edit"})
            QTest::newRow(action) << QString::fromLatin1(action) << true;
        for (const char* action :
             {"set an edit's text", "set a combo box's text", "check a check box", "check a radio button",
              "set a track bar's position", "set a spin edit's value", "add a line to the rich edit"})
            QTest::newRow(action) << QString::fromLatin1(action) << false;
    }
    void userChangesAreNotedAndTheProgramsAreNot() {
        QFETCH(QString, action);
        QFETCH(bool, byTheUser);
        TEdit edit(Window());
        TComboBox combo(Window());
        combo.SetItems({"1", "2"});
        TCheckBox check(Window());
        TRadioButton first(Window()), second(Window());
        // The first button holds the check, so clicking or setting the second is a real change.
        first.SetChecked(true);
        TSpeedButton button(Window());
        TTrackBar bar(Window());
        TSpinEdit spin(Window());
        spin.SetMaxValue(10);
        TRichEdit log(Window());
        int y = 0;
        // Stacks the controls 22 pixels apart so that none covers another and takes its clicks.
        // The nine tops run from 0 to 176, and the last control ends at 196, inside the window's
        // height of 200.
        for (QWidget* control : std::initializer_list<QWidget*>{&edit, &combo, &check, &first, &second,
                                                                &button, &bar, &spin, &log})
            control->setGeometry(0, (y += 22) - 22, 100, 20);
        Show();
        // The clicks on the check box and the radio button aim at (8, 10), near the left edge
        // where the indicator is drawn. Without a caption, the centre of a 100 pixel wide control
        // may not react.
        const std::map<QString, std::function<void()>> actions{
            {"type into an edit", [&] { QTest::keyClicks(&edit, "5"); }},
            {"type into a combo box", [&] { QTest::keyClicks(&combo, "5"); }},
            {"pick in a combo box", [&] { QTest::keyClick(&combo, Qt::Key_Down); }},
            {"click a check box", [&] { QTest::mouseClick(&check, Qt::LeftButton, {}, QPoint(8, 10)); }},
            {"click a radio button", [&] { QTest::mouseClick(&second, Qt::LeftButton, {}, QPoint(8, 10)); }},
            {"click a speed button", [&] { QTest::mouseClick(&button, Qt::LeftButton); }},
            {"move a track bar", [&] { QTest::keyClick(&bar, Qt::Key_Right); }},
            {"step a spin edit", [&] { QTest::mouseClick(&spin.UpButton(), Qt::LeftButton); }},
            {"type into the rich edit", [&] { QTest::keyClicks(&log, "5"); }},
            {"set an edit's text", [&] { edit.SetText("5"); }},
            {"set a combo box's text", [&] { combo.SetText("5"); }},
            {"check a check box", [&] { check.SetChecked(true); }},
            {"check a radio button", [&] { second.SetChecked(true); }},
            {"set a track bar's position", [&] { bar.SetPosition(5); }},
            {"set a spin edit's value", [&] { spin.SetValue(5); }},
            {"add a line to the rich edit", [&] { log.AddLine("5"); }},
        };
        // One latch serves both reports, since it carries what was already shown from the first to
        // the second.
        TFailureLatch latch;
        // The time is handed in as an argument, so the second report can be placed 10 ms later
        // without waiting.
        const auto start = std::chrono::steady_clock::now();
        ReportTimerFailure("'x' is not a valid integer value", latch, start);
        QCOMPARE(m_boxes, 1);
        // The action never gets the latch, so a change by the user reaches the second report only
        // through what the controls themselves note.
        actions.at(action)();
        ReportTimerFailure("'x' is not a valid integer value", latch, start + std::chrono::milliseconds(10));
        // The same message so soon after the first stays silent, leaving one box, unless the user
        // changed something in between; then it is shown again, which makes two.
        QCOMPARE(m_boxes, byTheUser ? 2 : 1);
    }
};

// Supplies a main that creates the QApplication the widgets need and then runs the private slots.
// The .moc file is included below because a Q_OBJECT class defined in a .cpp file needs its
// generated code in the same file.
QTEST_MAIN(TstControls)
#include "tst_controls.moc"
