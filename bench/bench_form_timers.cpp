// Tick rate of the 1 ms timers in the real main window: TForm1 on the Linux stand-in and its
// virtual port, in a running Qt event loop, with the lamps (Timer1) and the RX1 receiver
// (Timer4) doing their real work. Counts their handler calls over a few seconds after a
// short warm-up. Run it beside the driver image; it uses a private runtime folder.
//
//   bench_form_timers [seconds]      (QT_QPA_PLATFORM defaults to offscreen)
#include "system_factory.h"
#include "unit1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <stdlib.h>

namespace {

constexpr int kWarmUpMilliseconds = 500;

struct TCounts {
    long Timer1 = 0;
    long Timer4 = 0;
};

TCounts CountTicks(const verdan::TForm1& form) {
    const auto count = [&](const char* handler) {
        const auto found = form.HandlerCalls.find(handler);
        return found == form.HandlerCalls.end() ? 0L : long(found->second);
    };
    return {count("Timer1Timer"), count("Timer4Timer")};
}

} // namespace

int main(int argc, char* argv[]) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    char runtime[] = "/tmp/verdan-bench-XXXXXX";
    if (!::mkdtemp(runtime))
        return 1;
    ::setenv("XDG_RUNTIME_DIR", runtime, 1);

    int status = 0;
    {
        QApplication application(argc, argv);
        QApplication::setApplicationName(QStringLiteral("VERDAN"));
        const auto system = lptio::CreateSystemApi();
        verdan::TForm1 form(*system);
        if (!form.FPort || !form.FPort->IsReady()) {
            std::fprintf(stderr, "the connection is not ready (is LPTWDMIO.SYS beside the program?)\n");
            status = 1;
        } else {
            form.show();
            TCounts start;
            QElapsedTimer clock;
            QTimer::singleShot(kWarmUpMilliseconds, &form, [&] {
                start = CountTicks(form);
                clock.start();
                QTimer::singleShot(int(seconds * 1000), Qt::PreciseTimer, &application, &QApplication::quit);
            });
            QApplication::exec();
            const double elapsed = double(clock.nsecsElapsed()) / 1e9;
            const TCounts end = CountTicks(form);
            std::printf("Timer1Timer (lamps): %ld ticks in %.3f s = %.1f ticks/s\n",
                        end.Timer1 - start.Timer1, elapsed, double(end.Timer1 - start.Timer1) / elapsed);
            std::printf("Timer4Timer (RX1 receiver): %ld ticks in %.3f s = %.1f ticks/s\n",
                        end.Timer4 - start.Timer4, elapsed, double(end.Timer4 - start.Timer4) / elapsed);
        }
    } // FormDestroy, before the runtime folder goes
    std::error_code ignored;
    std::filesystem::remove_all(runtime, ignored);
    return status;
}
