#include "base/clock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/fake_clock.hpp"

namespace orlo {
namespace {

using namespace std::chrono_literals;

// A flag one thread raises and another waits for, bounded in real time.
class Latch {
public:
    void open() {
        std::lock_guard lock(mu_);
        open_ = true;
        cv_.notify_all();
    }
    bool waitOpen(std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, limit, [&] { return open_; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = false;
};

TEST(FakeClock, StartsAtFixedWallTimeAndAdvancesBothTimes) {
    FakeClock clock;
    using namespace std::chrono;
    EXPECT_EQ(duration_cast<seconds>(clock.wallNow().time_since_epoch()).count(), 1797397200);  // 2026-12-16T05:00:00Z
    const TimePoint start = clock.now();
    clock.advance(90s);
    EXPECT_EQ(clock.now() - start, 90s);
    EXPECT_EQ(clock.wallNow(), FakeClock::defaultWallStart() + 90s);
}

TEST(FakeClock, RunsDueTimersInDueOrderAtTheirDueTime) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, Duration>> timers;  // armed in this order
        Duration advance;
        std::vector<std::string> ran;
        std::size_t pendingAfter;
    };
    const Case cases[] = {
        {"sorted by due time", {{"c", 30s}, {"a", 10s}, {"b", 20s}}, 30s, {"a", "b", "c"}, 0},
        {"equal due times keep arming order", {{"x", 5s}, {"y", 5s}, {"z", 5s}}, 5s, {"x", "y", "z"}, 0},
        {"later timers stay pending", {{"a", 1s}, {"late", 61s}}, 60s, {"a"}, 1},
        {"zero and negative delays run at the next advance", {{"neg", -5s}, {"zero", 0s}}, 0s, {"neg", "zero"}, 0},
        {"nothing due", {{"a", 2s}}, 1999ms, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        const TimePoint start = clock.now();
        std::vector<std::string> ran;
        std::vector<Timer> timers;
        for (const auto& [name, delay] : c.timers) {
            timers.push_back(clock.afterFunc(delay, [&, name, delay] {
                ran.push_back(name);
                EXPECT_EQ(clock.now() - start, std::max(delay, Duration::zero())) << name;
            }));
        }
        clock.advance(c.advance);
        EXPECT_EQ(ran, c.ran);
        EXPECT_EQ(clock.pendingTimers(), c.pendingAfter);
        EXPECT_EQ(clock.now() - start, c.advance);
    }
}

TEST(FakeClock, TimersArmedByCallbacksRunWhenDueWithinTheSpan) {
    FakeClock clock;
    std::vector<int> ran;
    Timer second, third;
    Timer first = clock.afterFunc(10s, [&] {
        ran.push_back(1);
        second = clock.afterFunc(10s, [&] {
            ran.push_back(2);
            third = clock.afterFunc(15s, [&] { ran.push_back(3); });
        });
    });
    clock.advance(30s);  // 1 at 10 s, 2 at 20 s; 3 is due at 35 s
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_EQ(clock.pendingTimers(), 1u);
    clock.advance(5s);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(FakeClock, WaitForTimersSeesTimersArmedByAnotherThread) {
    FakeClock clock;
    EXPECT_FALSE(clock.waitForTimers(1, 1ms));
    Timer timer;
    std::thread armer([&] { timer = clock.afterFunc(1s, [] {}); });
    EXPECT_TRUE(clock.waitForTimers(1, 5s));
    armer.join();
    EXPECT_TRUE(timer.stop());
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(Timer, Stop) {
    enum class When { beforeDue, afterRun, twice, neverArmed };
    struct Case {
        std::string name;
        When when;
        bool stopResult;
        int runs;
    };
    const Case cases[] = {
        {"before due prevents the call", When::beforeDue, true, 0},
        {"after the call reports false", When::afterRun, false, 1},
        {"second stop reports false", When::twice, false, 0},
        {"empty handle", When::neverArmed, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        int runs = 0;
        Timer timer;
        if (c.when != When::neverArmed) timer = clock.afterFunc(1s, [&] { ++runs; });
        if (c.when == When::afterRun) clock.advance(1s);
        if (c.when == When::twice) timer.stop();
        EXPECT_EQ(timer.stop(), c.stopResult);
        clock.advance(1h);
        EXPECT_EQ(runs, c.runs);
    }
}

TEST(Timer, DestroyingOrReplacingTheHandleStopsIt) {
    FakeClock clock;
    int runs = 0;
    { Timer dropped = clock.afterFunc(1s, [&] { ++runs; }); }
    Timer replaced = clock.afterFunc(1s, [&] { runs += 10; });
    replaced = clock.afterFunc(1s, [&] { runs += 100; });
    clock.advance(1s);
    EXPECT_EQ(runs, 100);
}

TEST(Timer, StopFromInsideTheCallbackReturnsAtOnce) {
    FakeClock fake;
    Clock* clocks[] = {&fake, &systemClock()};
    for (Clock* clock : clocks) {
        SCOPED_TRACE(clock == &fake ? "fake clock" : "system clock");
        Timer timer;
        Latch done;
        std::atomic<bool> stopResult{true};
        std::mutex mu;
        {
            // Armed under the lock so the callback sees the handle assigned.
            std::lock_guard lock(mu);
            timer = clock->afterFunc(0s, [&] {
                std::lock_guard inner(mu);
                stopResult = timer.stop();
                done.open();
            });
        }
        fake.advance(0s);
        ASSERT_TRUE(done.waitOpen());
        EXPECT_FALSE(stopResult);
        std::lock_guard lock(mu);
        timer = Timer();
    }
}

TEST(Timer, StopWaitsForARunningCallback) {
    FakeClock clock;
    Latch started, release;
    std::atomic<bool> finished{false};
    Timer timer = clock.afterFunc(1s, [&] {
        started.open();
        release.waitOpen();
        finished = true;
    });
    std::thread advancer([&] { clock.advance(1s); });
    ASSERT_TRUE(started.waitOpen());
    std::thread stopper([&] {
        EXPECT_FALSE(timer.stop());
        EXPECT_TRUE(finished) << "stop returned while the callback was still running";
    });
    release.open();
    stopper.join();
    advancer.join();
}

TEST(SystemClock, AfterFuncRunsOnItsOwnThread) {
    Latch fired;
    std::thread::id runner;
    Timer timer = systemClock().afterFunc(1ms, [&] {
        runner = std::this_thread::get_id();
        fired.open();
    });
    ASSERT_TRUE(fired.waitOpen());
    EXPECT_NE(runner, std::this_thread::get_id());
    EXPECT_FALSE(timer.stop());
}

TEST(SystemClock, StoppedTimerNeverRuns) {
    // Keep the timer thread busy so the stop surely comes before the due time
    // is served.
    Latch busy, release;
    Timer blocker = systemClock().afterFunc(0s, [&] {
        busy.open();
        release.waitOpen();
    });
    ASSERT_TRUE(busy.waitOpen());
    std::atomic<bool> ran{false};
    Timer stopped = systemClock().afterFunc(0s, [&] { ran = true; });
    EXPECT_TRUE(stopped.stop());
    Latch fired;
    Timer later = systemClock().afterFunc(1ms, [&] { fired.open(); });
    release.open();
    ASSERT_TRUE(fired.waitOpen());  // served after the stopped one
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace orlo
