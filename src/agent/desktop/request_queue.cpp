#include "agent/desktop/request_queue.hpp"

#include <algorithm>

namespace orlo {

bool requestQueue::submit(const std::function<void()>& fn) {
    slot s{.fn = &fn};
    std::unique_lock lock(mu_);
    if (quit_) return false;
    offered_.push_back(&s);
    cv_.notify_all();
    if (wake_) wake_();
    cv_.wait(lock, [&] { return s.taken || quit_; });
    if (!s.taken) {
        offered_.erase(std::find(offered_.begin(), offered_.end(), &s));
        return false;
    }
    cv_.wait(lock, [&] { return s.done; });
    return true;
}

bool requestQueue::serveOne() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return quit_ || !offered_.empty(); });
    if (quit_) return false;
    runFront(lock);
    return true;
}

bool requestQueue::serveReady() {
    std::unique_lock lock(mu_);
    if (quit_ || offered_.empty()) return false;
    runFront(lock);
    return true;
}

void requestQueue::onOffer(std::function<void()> wake) {
    std::lock_guard lock(mu_);
    wake_ = std::move(wake);
}

void requestQueue::runFront(std::unique_lock<std::mutex>& lock) {
    slot* s = offered_.front();
    offered_.pop_front();
    s->taken = true;
    cv_.notify_all();
    lock.unlock();
    (*s->fn)();
    lock.lock();
    s->done = true;
    cv_.notify_all();
}

bool requestQueue::quit() {
    std::lock_guard lock(mu_);
    if (quit_) return false;
    quit_ = true;
    cv_.notify_all();
    if (wake_) wake_();
    return true;
}

bool requestQueue::quitting() const {
    std::lock_guard lock(mu_);
    return quit_;
}

}  // namespace orlo
