// Tick rate of a 1 ms timer of the window's toolkit layer in a running event loop: how often
// the lamps (Timer1) and the RX1 receiver (Timer4) can poll. Ticks per second over ~2 s.
#include "controls.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    constexpr int kRunMilliseconds = 2000;

    verdan::vcl::TTimer timer;
    long ticks = 0;
    timer.OnTimer = [&] { ++ticks; };
    QElapsedTimer clock;
    timer.SetInterval(1);
    clock.start();
    QTimer::singleShot(kRunMilliseconds, &application, &QCoreApplication::quit);
    QCoreApplication::exec();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;

    const double rate = double(ticks) / seconds;
    std::printf("1 ms timer: %ld ticks in %.3f s = %.1f ticks/s (target >= 950)\n", ticks, seconds, rate);
    return 0;
}
