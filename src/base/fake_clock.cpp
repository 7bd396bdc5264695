#include "base/fake_clock.hpp"

#include <algorithm>

namespace orlo {

WallTime FakeClock::defaultWallStart() {
    using namespace std::chrono;
    return sys_days{year{2026} / December / 16} + hours{5};
}

// The monotonic start is arbitrary but not the epoch, so that code treating a
// zero time point as "unset" is not fooled.
FakeClock::FakeClock(WallTime wallStart) : now_(std::chrono::hours{24}), wall_(wallStart) {}

TimePoint FakeClock::now() const {
    std::lock_guard lock(mu_);
    return now_;
}

WallTime FakeClock::wallNow() const {
    std::lock_guard lock(mu_);
    return wall_;
}

void FakeClock::setWall(WallTime wall) {
    std::lock_guard lock(mu_);
    wall_ = wall;
}

Timer FakeClock::afterFunc(Duration d, std::function<void()> fn) {
    auto state = detail::newTimerState(std::move(fn));
    {
        std::lock_guard lock(mu_);
        queue_.emplace(now_ + std::max(d, Duration::zero()), state);
    }
    armed_.notify_all();
    return Timer(std::move(state));
}

void FakeClock::advance(Duration d) {
    std::unique_lock lock(mu_);
    const TimePoint target = now_ + std::max(d, Duration::zero());
    while (!queue_.empty() && queue_.begin()->first <= target) {
        auto first = queue_.begin();
        if (first->first > now_) {
            wall_ += std::chrono::duration_cast<WallTime::duration>(first->first - now_);
            now_ = first->first;
        }
        std::shared_ptr<detail::TimerState> state = std::move(first->second);
        queue_.erase(first);
        lock.unlock();
        detail::fireTimer(*state);
        state.reset();
        lock.lock();
    }
    wall_ += std::chrono::duration_cast<WallTime::duration>(target - now_);
    now_ = target;
}

std::size_t FakeClock::pendingLocked() const {
    return static_cast<std::size_t>(std::count_if(queue_.begin(), queue_.end(), [](const auto& entry) {
        return detail::timerPending(*entry.second);
    }));
}

std::size_t FakeClock::pendingTimers() const {
    std::lock_guard lock(mu_);
    return pendingLocked();
}

bool FakeClock::waitForTimers(std::size_t n, std::chrono::milliseconds realTimeout) const {
    std::unique_lock lock(mu_);
    return armed_.wait_for(lock, realTimeout, [&] { return pendingLocked() >= n; });
}

}  // namespace orlo
