#include "agent/screen/tile_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace orlo {
namespace {

// Every index runs exactly once, and the batch is complete when run returns.
TEST(TilePool, RunsEveryIndexOnceBeforeReturning) {
    for (unsigned workers : {0u, 1u, 3u}) {
        SCOPED_TRACE(workers);
        TilePool pool(workers);
        for (std::size_t count : {0u, 1u, 2u, 17u, 200u}) {
            std::vector<std::atomic<int>> calls(count);
            auto job = [&](std::size_t i) { calls[i].fetch_add(1); };
            pool.run(count, job);
            for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(calls[i].load(), 1) << "index " << i << " of " << count;
        }
    }
}

TEST(TilePool, SpreadsABatchOverTheWorkers) {
    TilePool pool(2);
    std::mutex mu;
    std::set<std::thread::id> seen;
    std::atomic<int> waiting{0};
    // Each call waits until three calls run at once, which needs the caller
    // and both workers.
    auto job = [&](std::size_t) {
        {
            std::lock_guard lock(mu);
            seen.insert(std::this_thread::get_id());
        }
        waiting.fetch_add(1);
        while (waiting.load() < 3) std::this_thread::yield();
    };
    pool.run(3, job);
    EXPECT_EQ(seen.size(), 3u);
}

// Sessions hand in frames at the same time: each caller's batch completes,
// also when the workers are busy with another one.
TEST(TilePool, BatchesFromSeveralThreadsAllComplete) {
    TilePool pool(1);
    std::vector<std::thread> callers;
    std::atomic<int> total{0};
    for (int c = 0; c < 4; ++c) {
        callers.emplace_back([&] {
            for (int round = 0; round < 50; ++round) {
                std::atomic<int> mine{0};
                auto job = [&](std::size_t) {
                    mine.fetch_add(1);
                    total.fetch_add(1);
                };
                pool.run(17, job);
                ASSERT_EQ(mine.load(), 17);
            }
        });
    }
    for (auto& t : callers) t.join();
    EXPECT_EQ(total.load(), 4 * 50 * 17);
}

}  // namespace
}  // namespace orlo
