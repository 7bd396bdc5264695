#include "base/stop_state.hpp"

namespace orlo {

bool StopState::requestStop() {
    std::unique_lock lock(mu_);
    if (stopped_.load(std::memory_order_relaxed)) return false;
    stopped_.store(true, std::memory_order_release);
    while (!callbacks_.empty()) {
        auto first = callbacks_.begin();
        running_ = first->first;
        runner_ = std::this_thread::get_id();
        std::function<void()> fn = std::move(first->second);
        callbacks_.erase(first);
        lock.unlock();
        fn();
        fn = nullptr;  // whatever it captured goes before remove() may return
        lock.lock();
        running_ = 0;
        finished_.notify_all();
    }
    return true;
}

StopState::CallbackId StopState::add(std::function<void()> fn) {
    {
        std::lock_guard lock(mu_);
        if (!stopped_.load(std::memory_order_relaxed)) {
            const CallbackId id = nextId_++;
            callbacks_.emplace(id, std::move(fn));
            return id;
        }
    }
    fn();
    return 0;
}

void StopState::remove(CallbackId id) {
    std::unique_lock lock(mu_);
    if (callbacks_.erase(id) > 0) return;
    if (runner_ == std::this_thread::get_id()) return;  // from inside the callback
    finished_.wait(lock, [&] { return running_ != id; });
}

}  // namespace orlo
