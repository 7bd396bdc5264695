#include "app/interrupt.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "support/fake_ws.hpp"

namespace orlo {
namespace {

// Counts the interrupts a watch reports.
struct Interrupts {
    std::mutex mu;
    std::condition_variable changed;
    int count = 0;

    void add() {
        std::lock_guard lock(mu);
        ++count;
        changed.notify_all();
    }
    bool waitFor(int n) {
        std::unique_lock lock(mu);
        return changed.wait_for(lock, test::waitLimit, [&] { return count >= n; });
    }
};

void (*currentHandler(int sig))(int) {
    struct sigaction now {};
    ::sigaction(sig, nullptr, &now);
    return now.sa_handler;
}

TEST(InterruptWatchTest, ReportsSigintAndSigtermThenRestoresHandling) {
    Interrupts seen;
    {
        auto watch = InterruptWatch::start([&] { seen.add(); });
        ASSERT_TRUE(watch) << watch.error().message();
        ::raise(SIGINT);
        ASSERT_TRUE(seen.waitFor(1));
        ::raise(SIGTERM);
        ASSERT_TRUE(seen.waitFor(2));

        // One watch at a time: both would claim the same signals.
        EXPECT_FALSE(InterruptWatch::start([] {}));
    }
    EXPECT_EQ(currentHandler(SIGINT), SIG_DFL);
    EXPECT_EQ(currentHandler(SIGTERM), SIG_DFL);

    // A new watch starts clean, without interrupts left from the last one.
    auto again = InterruptWatch::start([&] { seen.add(); });
    ASSERT_TRUE(again);
    ::raise(SIGTERM);
    ASSERT_TRUE(seen.waitFor(3));
    again->reset();
}

}  // namespace
}  // namespace orlo
