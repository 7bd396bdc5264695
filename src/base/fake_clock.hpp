// A clock for tests: time stands still until the test advances it, and due
// timer callbacks then run on the advancing thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>

#include "base/clock.hpp"

namespace orlo {

class FakeClock final : public Clock {
public:
    // 2026-12-16 05:00:00 UTC.
    static WallTime defaultWallStart();

    explicit FakeClock(WallTime wallStart = defaultWallStart());
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    TimePoint now() const override;
    WallTime wallNow() const override;
    Timer afterFunc(Duration d, std::function<void()> fn) override;

    // Moves both times forward by `d` and runs every timer that falls due, in
    // due order (equal due times in arming order), each at its due time. Timers
    // armed by those callbacks run too when they fall due within the span.
    // One thread advances at a time; callbacks must not call advance.
    void advance(Duration d);

    // Sets the calendar time; monotonic time and timers are not affected.
    void setWall(WallTime wall);

    // Timers armed and neither run nor stopped.
    std::size_t pendingTimers() const;

    // Waits in real time until at least `n` timers are pending, so that a test
    // knows the code under test is waiting on this clock before advancing it.
    // False when `realTimeout` passed first.
    bool waitForTimers(std::size_t n, std::chrono::milliseconds realTimeout) const;

private:
    std::size_t pendingLocked() const;

    mutable std::mutex mu_;
    mutable std::condition_variable armed_;
    TimePoint now_;
    WallTime wall_;
    std::multimap<TimePoint, std::shared_ptr<detail::TimerState>> queue_;
};

}  // namespace orlo
