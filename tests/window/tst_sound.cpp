// The two system sounds: two different sounds of the desktop's sound theme, and the display's
// bell, rung once or twice, where no sound can be played.
#include "desktop_sound.h"

#include <QFileInfo>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <vector>

using namespace verdan;

class TstSound : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void theTwoSoundsAreDifferentSoundsOfTheTheme() {
        const QString defaultId = TDesktopSound::EventId(TBeep::Default);
        const QString warningId = TDesktopSound::EventId(TBeep::Warning);
        QVERIFY(defaultId != warningId);
        for (const QString& id : {defaultId, warningId})
            QVERIFY2(QFileInfo::exists("/usr/share/sounds/freedesktop/stereo/" + id + ".oga"),
                     qPrintable(id + " is not a sound of the freedesktop theme"));
    }

    // A sound driver that does not exist stands for a machine without sound: the bell rings
    // instead, once for the default beep and twice, a moment apart, for the warning.
    void withoutSoundTheBellRingsOnceForTheBeepAndTwiceForTheWarning_data() {
        QTest::addColumn<int>("sound");
        QTest::addColumn<int>("rings");
        QTest::newRow("default beep") << int(TBeep::Default) << 1;
        QTest::newRow("warning") << int(TBeep::Warning) << 2;
    }
    void withoutSoundTheBellRingsOnceForTheBeepAndTwiceForTheWarning() {
        QFETCH(int, sound);
        QFETCH(int, rings);
        qputenv("CANBERRA_DRIVER", "verdan-no-such-driver");
        std::vector<std::chrono::steady_clock::time_point> bells;
        {
            TDesktopSound desktop([&] { bells.push_back(std::chrono::steady_clock::now()); });
            const auto start = std::chrono::steady_clock::now();
            desktop.Beep(TBeep(sound));
            QCOMPARE(bells.size(), size_t(1)); // the first ring at once, the thread does not wait
            QVERIFY(std::chrono::steady_clock::now() - start < TDesktopSound::WARNING_RING_GAP);
            QTest::qWait(3 * int(TDesktopSound::WARNING_RING_GAP.count()));
        }
        qunsetenv("CANBERRA_DRIVER");
        QCOMPARE(int(bells.size()), rings);
        if (rings == 2)
            QVERIFY(bells[1] - bells[0] >= TDesktopSound::WARNING_RING_GAP);
    }
};

QTEST_MAIN(TstSound)
#include "tst_sound.moc"
