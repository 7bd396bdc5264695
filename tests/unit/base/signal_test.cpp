#include "base/signal.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include "support/start_line.hpp"
#include <string>
#include <thread>
#include <vector>

namespace orlo {
namespace {

using namespace std::chrono_literals;

TEST(OnceSignal, FiresExactlyOnceAcrossThreads) {
    constexpr int threads = 6;
    for (int round = 0; round < 30; ++round) {
        OnceSignal signal;
        std::atomic<int> winners{0}, callbacks{0};
        Registration r = signal.onFire([&] { ++callbacks; });
        test::StartLine start(threads);
        std::vector<std::thread> firers;
        for (int i = 0; i < threads; ++i) {
            firers.emplace_back([&] {
                start.arriveAndWait();
                if (signal.fire()) ++winners;
            });
        }
        for (auto& t : firers) t.join();
        ASSERT_EQ(winners, 1);
        ASSERT_EQ(callbacks, 1);
        EXPECT_TRUE(signal.fired());
        EXPECT_FALSE(signal.fire());
    }
}

TEST(OnceSignal, WaitersWakeWhenFiredByAnotherThread) {
    OnceSignal signal;
    std::vector<std::thread> waiters;
    std::atomic<int> woken{0};
    Context never = Context::background().withCancel();
    waiters.emplace_back([&] { signal.wait(); ++woken; });
    waiters.emplace_back([&] { if (signal.waitFor(1h)) ++woken; });
    waiters.emplace_back([&] { if (signal.wait(never)) ++woken; });
    signal.fire();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woken, 3);
}

TEST(OnceSignal, WaitForGivesUpWhenNotFired) {
    OnceSignal signal;
    EXPECT_FALSE(signal.waitFor(1ms));
    signal.fire();
    EXPECT_TRUE(signal.waitFor(0ms));
}

TEST(OnceSignal, WaitWithContext) {
    enum class Setup { fired, cancelled, both, cancelledByAnotherThread };
    struct Case {
        std::string name;
        Setup setup;
        bool result;
    };
    const Case cases[] = {
        {"fired before", Setup::fired, true},
        {"context ended before", Setup::cancelled, false},
        {"fired and ended: fired wins", Setup::both, true},
        {"context ends while waiting", Setup::cancelledByAnotherThread, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnceSignal signal;
        Context ctx = Context::background().withCancel();
        if (c.setup == Setup::fired || c.setup == Setup::both) signal.fire();
        if (c.setup == Setup::cancelled || c.setup == Setup::both) ctx.cancel();
        std::thread canceller;
        if (c.setup == Setup::cancelledByAnotherThread) canceller = std::thread([&] { ctx.cancel(); });
        EXPECT_EQ(signal.wait(ctx), c.result);
        if (canceller.joinable()) canceller.join();
        EXPECT_EQ(signal.fired(), c.setup == Setup::fired || c.setup == Setup::both);
    }
}

TEST(OnceSignal, OnFire) {
    enum class Action { fire, registerAfterFire, withdraw };
    struct Case {
        std::string name;
        Action action;
        int runs;
    };
    const Case cases[] = {
        {"runs when fired", Action::fire, 1},
        {"runs at once when already fired", Action::registerAfterFire, 1},
        {"withdraw prevents it", Action::withdraw, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnceSignal signal;
        int runs = 0;
        if (c.action == Action::registerAfterFire) signal.fire();
        Registration r = signal.onFire([&] { ++runs; });
        if (c.action == Action::withdraw) r.withdraw();
        signal.fire();
        signal.fire();
        EXPECT_EQ(runs, c.runs);
        EXPECT_TRUE(signal.fired());
    }
}

}  // namespace
}  // namespace orlo
