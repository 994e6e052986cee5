// The two system sounds: two different sounds of the desktop's sound theme, and the display's
// bell where no sound can be played.
#include "desktop_sound.h"

#include <QFileInfo>
#include <QTest>

#include <cstdlib>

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

    // A sound driver that does not exist stands for a machine without sound: every beep rings the
    // bell instead.
    void withoutSoundEveryBeepRingsTheBell() {
        qputenv("CANBERRA_DRIVER", "verdan-no-such-driver");
        int bells = 0;
        {
            TDesktopSound sound([&] { ++bells; });
            sound.Beep(TBeep::Default);
            sound.Beep(TBeep::Warning);
            sound.Beep(TBeep::Default);
        }
        qunsetenv("CANBERRA_DRIVER");
        QCOMPARE(bells, 3);
    }
};

QTEST_MAIN(TstSound)
#include "tst_sound.moc"
