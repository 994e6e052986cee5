// The event loop of the headless peer: window timers with the toolkit's rules, posted events
// (clicks and the like), and a dispatch that handles whatever is pending or due, as the
// window's message loop does between two steps of a busy loop.
#pragma once

#include "convert.h"
#include "event_loop.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace verdan::peer {

using TClock = std::chrono::steady_clock;
using TTimePoint = TClock::time_point;
using TNowFunction = std::function<TTimePoint()>;

inline TTimePoint SteadyNow() {
    return TClock::now();
}

// A window timer. Enabling a timer that is already enabled keeps the pause under way; a new
// interval starts the pause anew; an interval of 0 (or less) never ticks.
class TPeerTimer {
  public:
    TPeerTimer(TNowFunction now, int interval, bool enabled) : m_now(std::move(now)), m_interval(interval) {
        SetEnabled(enabled);
    }

    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool enabled) {
        if (enabled && !m_enabled)
            m_due = m_now() + Pause();
        m_enabled = enabled;
    }
    int Interval() const { return m_interval; }
    void SetInterval(int interval) {
        if (interval == m_interval)
            return;
        m_interval = interval;
        m_due = m_now() + Pause();
    }

    // When the timer ticks next; none while it is off or never ticks.
    std::optional<TTimePoint> NextTick() const {
        if (!m_enabled || m_interval <= 0)
            return std::nullopt;
        return m_due;
    }
    bool IsDue(TTimePoint now) const {
        const auto next = NextTick();
        return next && *next <= now;
    }

    // Runs the handler once. The next pause is set before the handler runs, so a dispatch
    // inside the handler does not tick the same timer again. Ticks keep to their rhythm, but
    // those missed while the thread was busy are not made up: a window timer has at most one
    // tick pending.
    void Tick() {
        const TTimePoint now = m_now();
        m_due += Pause();
        if (m_due <= now)
            m_due = now + Pause();
        if (OnTimer)
            OnTimer();
    }

    std::function<void()> OnTimer;

  private:
    std::chrono::milliseconds Pause() const { return std::chrono::milliseconds(m_interval); }

    TNowFunction m_now;
    int m_interval;
    bool m_enabled = false;
    TTimePoint m_due{};
};

// The busy loops call Sleep and ProcessMessages between their steps; Run is the message loop
// of the program itself, which waits for the next due timer between dispatches.
class TPeerEventLoop final : public IEventLoop {
  public:
    explicit TPeerEventLoop(TNowFunction now = SteadyNow) : m_now(std::move(now)) {}

    const TNowFunction& Clock() const { return m_now; }
    // Timers tick in the order they were added when several are due in one dispatch.
    void AddTimer(TPeerTimer& timer) { m_timers.push_back(&timer); }
    // Handled at the next dispatch, in the order posted.
    void Post(std::function<void()> event) { m_posted.push_back(std::move(event)); }
    bool HasPosted() const { return !m_posted.empty(); }

    // Runs at the start of every dispatch, e.g. to notice a request to close.
    std::function<void()> BeforeDispatch;
    // An error ends the handler that raised it; the loop goes on, the timer stays enabled.
    std::function<void(const EError&)> OnError;

    void Sleep(std::uint32_t milliseconds) override {
        WatchStep();
        SleepOrYield(milliseconds);
    }

    // The time between two calls of Sleep, that is from one step of a busy loop (an RX2 poll,
    // a burst step) to the next, on the real clock: how long the copy was away from the port.
    struct TStepGaps {
        std::uint64_t Steps = 0;
        std::chrono::nanoseconds Longest{0};
        std::uint64_t Over10us = 0;
        std::uint64_t Over100us = 0;
        std::uint64_t Over1ms = 0;
        // The longest since ForgetRecentGaps, e.g. within one session.
        std::chrono::nanoseconds LongestRecent{0};
    };
    const TStepGaps& StepGaps() const { return m_gaps; }
    void ForgetRecentGaps() { m_gaps.LongestRecent = std::chrono::nanoseconds{0}; }

    // Every posted event, those posted meanwhile included, then every due timer once.
    void ProcessMessages() override {
        if (BeforeDispatch)
            BeforeDispatch();
        while (!m_posted.empty()) {
            std::function<void()> event = std::move(m_posted.front());
            m_posted.pop_front();
            Handle(event);
        }
        const TTimePoint now = m_now();
        for (TPeerTimer* timer : m_timers)
            if (timer->IsDue(now))
                Handle([timer] { timer->Tick(); });
    }

    // Dispatches until finished() holds, sleeping until the next tick in between; the wait is
    // cut to longestWait so that BeforeDispatch notices outside requests in good time.
    void Run(const std::function<bool()>& finished, std::chrono::milliseconds longestWait) {
        while (!finished()) {
            ProcessMessages();
            if (finished() || HasPosted())
                continue;
            TTimePoint wake = m_now() + longestWait;
            for (const TPeerTimer* timer : m_timers)
                if (const auto next = timer->NextTick(); next && *next < wake)
                    wake = *next;
            std::this_thread::sleep_until(wake);
        }
    }

  private:
    void WatchStep() {
        using namespace std::chrono_literals;
        const auto now = std::chrono::steady_clock::now();
        if (m_gaps.Steps++ > 0) {
            const auto gap = now - m_lastStep;
            m_gaps.Longest = std::max<std::chrono::nanoseconds>(m_gaps.Longest, gap);
            m_gaps.LongestRecent = std::max<std::chrono::nanoseconds>(m_gaps.LongestRecent, gap);
            m_gaps.Over10us += gap > 10us;
            m_gaps.Over100us += gap > 100us;
            m_gaps.Over1ms += gap > 1ms;
        }
        m_lastStep = now;
    }

    void Handle(const std::function<void()>& handler) {
        try {
            handler();
        } catch (const EError& error) {
            if (OnError)
                OnError(error);
        }
    }

    TNowFunction m_now;
    std::vector<TPeerTimer*> m_timers;
    std::deque<std::function<void()>> m_posted;
    TStepGaps m_gaps;
    std::chrono::steady_clock::time_point m_lastStep;
};

} // namespace verdan::peer
