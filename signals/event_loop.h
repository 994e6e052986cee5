// What the two busy loops (the RX2 receiver loop and the transmit burst) need of the
// platform between their steps: a blocking sleep and the dispatch of every pending event.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

namespace verdan {

class IEventLoop {
public:
    virtual ~IEventLoop() = default;
    // Blocks the window thread; 0 only gives up the rest of the time slice.
    virtual void Sleep(std::uint32_t milliseconds) = 0;
    // Handles every pending event (clicks, timer ticks, painting, close) and returns.
    virtual void ProcessMessages() = 0;
};

// The blocking sleep of the loops: 0 only gives up the rest of the time slice.
inline void SleepOrYield(std::uint32_t milliseconds) {
    if (milliseconds == 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

} // namespace verdan
