#include "base/task_group.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "base/signal.hpp"

namespace orlo {
namespace {

using namespace std::chrono_literals;

// A long session fetches many offers one after another: the threads of
// finished deliveries must not pile up until the session ends.
TEST(TaskGroupTest, FinishedThreadsAreJoinedAtTheNextStart) {
    TaskGroup group;
    constexpr int starts = 200;
    for (int i = 0; i < starts; ++i) {
        std::promise<void> ran;
        auto finished = ran.get_future();
        ASSERT_TRUE(group.spawn([&ran] { ran.set_value(); }));
        finished.wait();
    }
    // The last start's thread, and a few that had not quite ended when the
    // next start looked.
    EXPECT_LT(group.held(), 20u);
}

TEST(TaskGroupTest, CloseWaitsForRunningTasksAndRefusesLaterOnes) {
    TaskGroup group;
    OnceSignal started, release;
    std::atomic<bool> first{false}, nested{false}, late{false};
    ASSERT_TRUE(group.spawn([&] {
        // A task may start another while the group is open.
        EXPECT_TRUE(group.spawn([&] { nested = true; }));
        started.fire();
        release.wait();
        first = true;
    }));
    started.wait();
    auto closing = std::async(std::launch::async, [&] { group.close(); });
    EXPECT_EQ(closing.wait_for(100ms), std::future_status::timeout);
    release.fire();
    closing.get();
    EXPECT_TRUE(first);
    EXPECT_TRUE(nested);
    EXPECT_FALSE(group.spawn([&] { late = true; }));
    EXPECT_FALSE(late);
    EXPECT_EQ(group.held(), 0u);
}

}  // namespace
}  // namespace orlo
