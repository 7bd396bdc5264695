#include "base/context.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include "support/start_line.hpp"
#include <string>
#include <thread>
#include <vector>

#include "base/fake_clock.hpp"

namespace orlo {
namespace {

using namespace std::chrono_literals;

TEST(Context, BackgroundIsNeverDone) {
    Context bg = Context::background();
    bg.cancel();
    EXPECT_FALSE(bg.done());
    EXPECT_FALSE(bg.err().has_value());
    int runs = 0;
    Registration r = bg.onCancel([&] { ++runs; });
    EXPECT_EQ(runs, 0);
}

TEST(Context, ReasonsCarryTheirTextsAndSurviveWrapping) {
    EXPECT_EQ(ErrCanceled.message(), "Vorgang abgebrochen");
    EXPECT_EQ(ErrDeadlineExceeded.message(), "Zeitlimit überschritten");
    Context ctx = Context::background().withCancel();
    ctx.cancel();
    ASSERT_TRUE(ctx.err().has_value());
    Error wrapped = wrap("Server nicht erreichbar", *ctx.err());
    EXPECT_TRUE(is(wrapped, ErrCanceled));
    EXPECT_FALSE(is(wrapped, ErrDeadlineExceeded));
}

// Tree: root -> a -> a1, root -> b. Cancelling one node ends exactly its subtree.
TEST(Context, CancelEndsTheSubtreeOnly) {
    enum Node { root, a, a1, b, count };
    struct Case {
        std::string name;
        Node cancelled;
        std::vector<bool> done;  // indexed by Node
    };
    const Case cases[] = {
        {"root", root, {true, true, true, true}},
        {"inner node", a, {false, true, true, false}},
        {"leaf", a1, {false, false, true, false}},
        {"sibling", b, {false, false, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Context nodes[count];
        nodes[root] = Context::background().withCancel();
        nodes[a] = nodes[root].withCancel();
        nodes[a1] = nodes[a].withCancel();
        nodes[b] = nodes[root].withCancel();
        nodes[c.cancelled].cancel();
        for (int n = 0; n < count; ++n) {
            EXPECT_EQ(nodes[n].done(), c.done[n]) << "node " << n;
            if (c.done[n]) {
                EXPECT_TRUE(is(*nodes[n].err(), ErrCanceled)) << "node " << n;
            }
        }
    }
}

TEST(Context, DeadlineEndsExactlyWhenReachedAndChildrenInheritIt) {
    struct Case {
        std::string name;
        bool absolute;  // withDeadline instead of withTimeout
    };
    const Case cases[] = {{"withTimeout", false}, {"withDeadline", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        Context parent = Context::background().withCancel();
        Context timed = c.absolute ? parent.withDeadline(clock.now() + 10s, clock) : parent.withTimeout(10s, clock);
        Context child = timed.withCancel();
        clock.advance(10s - 1ns);
        EXPECT_FALSE(timed.done());
        clock.advance(1ns);
        ASSERT_TRUE(timed.done());
        EXPECT_TRUE(is(*timed.err(), ErrDeadlineExceeded));
        ASSERT_TRUE(child.done());
        EXPECT_TRUE(is(*child.err(), ErrDeadlineExceeded));
        EXPECT_FALSE(parent.done());
    }
}

TEST(Context, FirstReasonWins) {
    FakeClock clock;
    Context cancelledFirst = Context::background().withTimeout(5s, clock);
    cancelledFirst.cancel();
    EXPECT_EQ(clock.pendingTimers(), 0u) << "cancel stops the deadline timer";
    clock.advance(10s);
    EXPECT_TRUE(is(*cancelledFirst.err(), ErrCanceled));

    Context expiredFirst = Context::background().withTimeout(5s, clock);
    clock.advance(5s);
    expiredFirst.cancel();
    EXPECT_TRUE(is(*expiredFirst.err(), ErrDeadlineExceeded));
}

TEST(Context, ChildOfAnEndedContextIsBornEnded) {
    FakeClock clock;
    struct Case {
        std::string name;
        Context parent;
        const Error* reason;
    };
    Context cancelled = Context::background().withCancel();
    cancelled.cancel();
    Context expired = Context::background().withTimeout(0s, clock);
    const Case cases[] = {
        {"cancelled parent", cancelled, &ErrCanceled},
        {"expired parent", expired, &ErrDeadlineExceeded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Context children[] = {c.parent.withCancel(), c.parent.withTimeout(1h, clock)};
        for (const Context& child : children) {
            ASSERT_TRUE(child.done());
            EXPECT_TRUE(is(*child.err(), *c.reason));
        }
    }
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(Context, DeadlineAlreadyPassedEndsAtOnce) {
    FakeClock clock;
    Context ctx = Context::background().withDeadline(clock.now() - 1s, clock);
    ASSERT_TRUE(ctx.done());
    EXPECT_TRUE(is(*ctx.err(), ErrDeadlineExceeded));
}

TEST(Context, OnCancelRunsOnceAndCanBeWithdrawn) {
    enum class Action { cancel, cancelTwice, registerAfterCancel, withdraw, dropHandle };
    struct Case {
        std::string name;
        Action action;
        int runs;
    };
    const Case cases[] = {
        {"runs on cancel", Action::cancel, 1},
        {"runs once for repeated cancels", Action::cancelTwice, 1},
        {"runs at once when already cancelled", Action::registerAfterCancel, 1},
        {"withdraw prevents it", Action::withdraw, 0},
        {"dropping the registration prevents it", Action::dropHandle, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Context ctx = Context::background().withCancel();
        int runs = 0;
        Registration registration;
        if (c.action == Action::registerAfterCancel) {
            ctx.cancel();
            registration = ctx.onCancel([&] { ++runs; });
            EXPECT_EQ(runs, 1) << "ran on the registering thread before returning";
        } else if (c.action == Action::dropHandle) {
            (void)ctx.onCancel([&] { ++runs; });
        } else {
            registration = ctx.onCancel([&] { ++runs; });
        }
        if (c.action == Action::withdraw) registration.withdraw();
        ctx.cancel();
        if (c.action == Action::cancelTwice) ctx.cancel();
        EXPECT_EQ(runs, c.runs);
    }
}

TEST(Context, OnCancelSeesTheReason) {
    FakeClock clock;
    Context ctx = Context::background().withTimeout(1s, clock);
    std::optional<Error> seen;
    Registration r = ctx.onCancel([&] { seen = ctx.err(); });
    clock.advance(1s);
    ASSERT_TRUE(seen.has_value());
    EXPECT_TRUE(is(*seen, ErrDeadlineExceeded));
}

TEST(Context, ConcurrentCancelsRunEachCallbackOnce) {
    constexpr int threads = 6;
    constexpr int rounds = 30;
    for (int round = 0; round < rounds; ++round) {
        Context root = Context::background().withCancel();
        Context child = root.withCancel();
        std::atomic<int> rootRuns{0}, childRuns{0};
        Registration r1 = root.onCancel([&] { ++rootRuns; });
        Registration r2 = child.onCancel([&] { ++childRuns; });
        test::StartLine start(threads);
        std::vector<std::thread> cancellers;
        for (int i = 0; i < threads; ++i) {
            cancellers.emplace_back([&, i] {
                start.arriveAndWait();
                (i % 2 ? root : child).cancel();
            });
        }
        for (auto& t : cancellers) t.join();
        ASSERT_EQ(rootRuns, 1);
        ASSERT_EQ(childRuns, 1);
        EXPECT_TRUE(child.done());
    }
}

TEST(Context, DeadlineRacingCancelEndsOnce) {
    for (int round = 0; round < 50; ++round) {
        FakeClock clock;
        Context ctx = Context::background().withTimeout(1s, clock);
        Context child = ctx.withCancel();
        std::atomic<int> runs{0};
        Registration r = child.onCancel([&] { ++runs; });
        test::StartLine start(2);
        std::thread advancer([&] {
            start.arriveAndWait();
            clock.advance(1s);
        });
        std::thread canceller([&] {
            start.arriveAndWait();
            ctx.cancel();
        });
        advancer.join();
        canceller.join();
        ASSERT_EQ(runs, 1);
        const Error reason = *child.err();
        EXPECT_TRUE(is(reason, ErrCanceled) || is(reason, ErrDeadlineExceeded));
        EXPECT_TRUE(is(reason, ErrCanceled) == is(*ctx.err(), ErrCanceled)) << "the child inherits the parent's reason";
    }
}

TEST(Context, DroppedChildrenAndCallbacksThatDropTheirContextAreSafe) {
    Context root = Context::background().withCancel();
    for (int i = 0; i < 100; ++i) (void)root.withCancel().withTimeout(1h);
    // A callback that releases the last handle of its own context.
    auto holder = std::make_shared<Context>(root.withCancel());
    int runs = 0;
    Registration r = holder->onCancel([&] {
        ++runs;
        holder.reset();
    });
    root.cancel();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(holder, nullptr);
}

TEST(SleepFor, CompletesOnTheClockOrEndsEarlyOnCancel) {
    enum class Then { advanceFully, cancel, deadline };
    struct Case {
        std::string name;
        Then then;
        bool result;
    };
    const Case cases[] = {
        {"full time passes", Then::advanceFully, true},
        {"cancel while waiting", Then::cancel, false},
        {"context deadline before the wait ends", Then::deadline, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        Context ctx = c.then == Then::deadline ? Context::background().withTimeout(3s, clock)
                                               : Context::background().withCancel();
        bool result = !c.result;
        std::thread sleeper([&] { result = sleepFor(ctx, 15s, clock); });
        const std::size_t armed = c.then == Then::deadline ? 2 : 1;
        ASSERT_TRUE(clock.waitForTimers(armed, 5s));
        switch (c.then) {
        case Then::advanceFully: clock.advance(15s); break;
        case Then::cancel: ctx.cancel(); break;
        case Then::deadline: clock.advance(3s); break;
        }
        sleeper.join();
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(clock.pendingTimers(), 0u) << "the wait leaves no timer behind";
    }
}

TEST(SleepFor, ReturnsAtOnceForEndedContextOrNoTime) {
    FakeClock clock;
    Context ended = Context::background().withCancel();
    ended.cancel();
    EXPECT_FALSE(sleepFor(ended, 1h, clock));
    EXPECT_FALSE(sleepFor(ended, 0s, clock));
    EXPECT_TRUE(sleepFor(Context::background(), 0s, clock));
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(SleepFor, RealClockCancelFromAnotherThread) {
    Context ctx = Context::background().withCancel();
    std::thread canceller([&] { ctx.cancel(); });
    EXPECT_FALSE(sleepFor(ctx, 1h));
    canceller.join();
}

TEST(WaitDone, ReturnsWhenCancelledFromAnotherThread) {
    Context ctx = Context::background().withCancel();
    std::thread canceller([&] { ctx.cancel(); });
    waitDone(ctx);
    canceller.join();
    EXPECT_TRUE(ctx.done());
}

}  // namespace
}  // namespace orlo
