// The queue between the service control manager's handler, which may run on
// any thread, and the service body's loop, which waits for the next control
// request or for its next due time, whichever comes first.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "base/clock.hpp"

namespace orlo {

class serviceControls {
public:
    serviceControls() = default;
    serviceControls(const serviceControls&) = delete;
    serviceControls& operator=(const serviceControls&) = delete;
    ~serviceControls();

    // Queues one control request; any thread.
    void push(std::uint32_t control);

    // Also hands every request queued from now on to `watcher`, on the
    // pushing thread, so that work which blocks the loop can end early;
    // empty: none. The watcher must be short and must not push.
    void watch(std::function<void(std::uint32_t)> watcher);

    // The oldest queued request, waiting for one until `due` on `clock`;
    // none once `due` has come. One thread waits at a time.
    std::optional<std::uint32_t> waitUntil(Clock& clock, TimePoint due);

private:
    std::optional<std::uint32_t> popLocked();

    std::mutex mu_;
    std::condition_variable changed_;
    std::deque<std::uint32_t> queue_;
    std::function<void(std::uint32_t)> watcher_;
    bool dueCame_ = false;
    // The timer for the due time last waited for; touched by the waiting
    // thread only, outside mu_ (its callback takes mu_).
    Timer timer_;
    std::optional<TimePoint> armedFor_;
};

}  // namespace orlo
