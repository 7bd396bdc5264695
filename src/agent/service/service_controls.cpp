#include "agent/service/service_controls.hpp"

namespace orlo {

serviceControls::~serviceControls() { timer_.stop(); }

void serviceControls::push(std::uint32_t control) {
    std::function<void(std::uint32_t)> watcher;
    {
        std::lock_guard lock(mu_);
        queue_.push_back(control);
        watcher = watcher_;
        changed_.notify_all();
    }
    if (watcher) watcher(control);
}

void serviceControls::watch(std::function<void(std::uint32_t)> watcher) {
    std::lock_guard lock(mu_);
    watcher_ = std::move(watcher);
}

std::optional<std::uint32_t> serviceControls::popLocked() {
    if (queue_.empty()) return std::nullopt;
    const std::uint32_t control = queue_.front();
    queue_.pop_front();
    return control;
}

std::optional<std::uint32_t> serviceControls::waitUntil(Clock& clock, TimePoint due) {
    {
        std::lock_guard lock(mu_);
        if (auto control = popLocked()) return control;
    }
    if (clock.now() >= due) return std::nullopt;
    // A request that wakes the loop leaves the timer armed: the next wait for
    // the same due time keeps it.
    if (armedFor_ != due) {
        timer_.stop();
        {
            std::lock_guard lock(mu_);
            dueCame_ = false;
        }
        armedFor_ = due;
        timer_ = clock.afterFunc(due - clock.now(), [this] {
            std::lock_guard lock(mu_);
            dueCame_ = true;
            changed_.notify_all();
        });
    }
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return !queue_.empty() || dueCame_; });
    if (auto control = popLocked()) return control;
    dueCame_ = false;
    armedFor_.reset();
    return std::nullopt;
}

}  // namespace orlo
