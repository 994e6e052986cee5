// The peer's timers and dispatch on a clock the test moves: the toolkit's timer rules, and
// what one dispatch handles.
#include "peer_event_loop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace verdan;
using namespace verdan::peer;
using namespace std::chrono_literals;

namespace {

struct TManualClock {
    TTimePoint Now{};
    TNowFunction Function() {
        return [this] { return Now; };
    }
};

} // namespace

TEST(PeerTimer, FollowsTheWindowTimerRules) {
    TManualClock clock;
    TPeerTimer timer(clock.Function(), 10, true);
    EXPECT_EQ(timer.NextTick(), TTimePoint{} + 10ms);

    clock.Now += 6ms;
    timer.SetEnabled(true); // already on: the pause goes on
    EXPECT_EQ(timer.NextTick(), TTimePoint{} + 10ms);
    timer.SetInterval(10); // the same interval changes nothing
    EXPECT_EQ(timer.NextTick(), TTimePoint{} + 10ms);
    timer.SetInterval(20); // a new one starts the pause anew
    EXPECT_EQ(timer.NextTick(), TTimePoint{} + 26ms);

    timer.SetEnabled(false);
    EXPECT_FALSE(timer.NextTick());
    clock.Now += 100ms;
    EXPECT_FALSE(timer.IsDue(clock.Now));
    timer.SetEnabled(true); // off, then on: a whole pause from now
    EXPECT_EQ(timer.NextTick(), TTimePoint{} + 126ms);

    timer.SetInterval(0);
    EXPECT_FALSE(timer.NextTick());
    clock.Now += 1h;
    EXPECT_FALSE(timer.IsDue(clock.Now)) << "an interval of 0 never ticks";
}

TEST(PeerTimer, KeepsItsRhythmButDoesNotMakeUpMissedTicks) {
    TManualClock clock;
    TPeerTimer timer(clock.Function(), 10, true);
    int ticks = 0;
    timer.OnTimer = [&] { ++ticks; };

    clock.Now += 13ms; // handled 3 ms late
    ASSERT_TRUE(timer.IsDue(clock.Now));
    timer.Tick();
    EXPECT_EQ(timer.NextTick(), TTimePoint{} + 20ms);

    clock.Now += 50ms; // busy for several intervals: one tick, then a fresh pause
    timer.Tick();
    EXPECT_EQ(timer.NextTick(), TTimePoint{} + 73ms);
    EXPECT_EQ(ticks, 2);
}

TEST(PeerEventLoop, DispatchHandlesPostedEventsThenEachDueTimerOnce) {
    TManualClock clock;
    TPeerEventLoop loop(clock.Function());
    TPeerTimer fast(loop.Clock(), 1, true);
    TPeerTimer slow(loop.Clock(), 10, true);
    TPeerTimer off(loop.Clock(), 1, false);
    loop.AddTimer(fast);
    loop.AddTimer(slow);
    loop.AddTimer(off);
    std::vector<std::string> order;
    fast.OnTimer = [&] { order.push_back("fast"); };
    slow.OnTimer = [&] {
        order.push_back("slow");
        // A dispatch inside a handler, as a burst makes: the timer that is running is not due.
        loop.ProcessMessages();
    };
    off.OnTimer = [&] { order.push_back("off"); };
    loop.Post([&] {
        order.push_back("click");
        loop.Post([&] { order.push_back("posted by the click"); });
    });

    clock.Now += 10ms;
    loop.ProcessMessages();
    EXPECT_EQ(order, (std::vector<std::string>{"click", "posted by the click", "fast", "slow"}));
}

TEST(PeerEventLoop, HandlerErrorEndsOnlyThatHandler) {
    TManualClock clock;
    TPeerEventLoop loop(clock.Function());
    TPeerTimer failing(loop.Clock(), 1, true);
    TPeerTimer next(loop.Clock(), 1, true);
    loop.AddTimer(failing);
    loop.AddTimer(next);
    failing.OnTimer = [] { throw EConvertError("'x' is not a valid integer value"); };
    int nextTicks = 0;
    next.OnTimer = [&] { ++nextTicks; };
    std::vector<std::string> errors;
    loop.OnError = [&](const EError& error) { errors.push_back(error.what()); };

    clock.Now += 1ms;
    loop.ProcessMessages();
    clock.Now += 1ms;
    loop.ProcessMessages();
    EXPECT_EQ(nextTicks, 2);
    EXPECT_TRUE(failing.Enabled());
    EXPECT_EQ(errors, (std::vector<std::string>(2, "'x' is not a valid integer value")));
}
