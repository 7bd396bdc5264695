#include "agent/desktop/request_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace orlo {
namespace {

TEST(RequestQueue, RunsOnTheServingThreadAndWaitsForTheEnd) {
    requestQueue q;
    std::thread server([&] {
        while (q.serveOne()) {
        }
    });
    std::thread::id ranOn;
    bool done = false;
    EXPECT_TRUE(q.submit([&] {
        ranOn = std::this_thread::get_id();
        done = true;
    }));
    EXPECT_TRUE(done);
    EXPECT_EQ(ranOn, server.get_id());
    q.quit();
    server.join();
}

TEST(RequestQueue, AfterQuitNothingIsTaken) {
    requestQueue q;
    EXPECT_TRUE(q.quit());
    EXPECT_FALSE(q.quit());
    EXPECT_TRUE(q.quitting());
    bool ran = false;
    EXPECT_FALSE(q.submit([&] { ran = true; }));
    EXPECT_FALSE(q.serveOne());
    EXPECT_FALSE(ran);
}

// A waiting caller whose request was never taken fails once quit is set.
TEST(RequestQueue, QuitReleasesCallersNotYetTaken) {
    requestQueue q;
    std::atomic<bool> ran = false;
    auto caller = std::async(std::launch::async, [&] { return q.submit([&] { ran = true; }); });
    // Without a server the request stays offered until quit.
    EXPECT_EQ(caller.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    q.quit();
    EXPECT_FALSE(caller.get());
    EXPECT_FALSE(ran);
}

// A request that was taken runs to its end although quit comes meanwhile.
TEST(RequestQueue, TakenRequestFinishesAfterQuit) {
    requestQueue q;
    std::promise<void> started, release;
    auto releasedFuture = release.get_future();
    std::thread server([&] {
        while (q.serveOne()) {
        }
    });
    auto caller = std::async(std::launch::async, [&] {
        return q.submit([&] {
            started.set_value();
            releasedFuture.wait();
        });
    });
    started.get_future().wait();
    q.quit();
    release.set_value();
    EXPECT_TRUE(caller.get());
    server.join();
}

TEST(RequestQueue, ConcurrentCallersRunOneAtATime) {
    requestQueue q;
    std::thread server([&] {
        while (q.serveOne()) {
        }
    });
    std::atomic<int> inside = 0, most = 0, count = 0;
    std::vector<std::thread> callers;
    for (int i = 0; i < 8; ++i) {
        callers.emplace_back([&] {
            for (int j = 0; j < 50; ++j) {
                q.submit([&] {
                    most = std::max(most.load(), ++inside);
                    ++count;
                    --inside;
                });
            }
        });
    }
    for (auto& t : callers) t.join();
    EXPECT_EQ(count, 400);
    EXPECT_EQ(most, 1);
    q.quit();
    server.join();
}

TEST(RequestQueue, ServerWaitingElsewhereIsWokenAndServesWithoutBlocking) {
    requestQueue q;
    std::atomic<int> wakes = 0;
    q.onOffer([&] { ++wakes; });
    EXPECT_FALSE(q.serveReady());  // nothing offered: returns at once

    bool ran = false;
    std::thread caller([&] { EXPECT_TRUE(q.submit([&] { ran = true; })); });
    while (wakes.load() == 0) std::this_thread::yield();
    EXPECT_TRUE(q.serveReady());
    caller.join();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(q.serveReady());

    q.quit();
    EXPECT_EQ(wakes, 2);  // the offer and the quit
    EXPECT_FALSE(q.serveReady());
}

}  // namespace
}  // namespace orlo
