#include "qt_event_loop.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <thread>

namespace verdan {

void TQtEventLoop::Sleep(std::uint32_t milliseconds) {
    SleepOrYield(milliseconds);
}

// Outside exec() Qt's dispatcher runs due timers at normal priority, so one pass delivers the
// ticks that fell due during the sleep together with the posted and the window-system events.
// It does not wait for more: with 1 ms timers a "until empty" loop would never return.
void TQtEventLoop::ProcessMessages() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace verdan
