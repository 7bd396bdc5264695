// The stop flag under contexts and one-shot signals: set once, with callbacks
// that run when it is set. It does the job of std::stop_source and
// std::stop_callback, which deadlock in the mingw build of libstdc++ 12 when a
// callback is withdrawn while another thread runs it (its semaphore misses
// the wake-up); this one waits on a plain condition variable.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace orlo {

class StopState {
public:
    using CallbackId = std::uint64_t;

    // Sets the flag and runs the registered callbacks on this thread, one
    // after another. True only for the call that set it.
    bool requestStop();
    bool stopRequested() const { return stopped_.load(std::memory_order_acquire); }

    // Registers `fn`. When the flag is already set, runs it at once on this
    // thread and returns 0 (nothing to withdraw).
    CallbackId add(std::function<void()> fn);
    // Withdraws a callback. When another thread is running it, waits until it
    // has finished; from inside the callback itself, returns at once.
    void remove(CallbackId id);

private:
    std::atomic<bool> stopped_{false};
    std::mutex mu_;
    std::condition_variable finished_;
    std::map<CallbackId, std::function<void()>> callbacks_;  // guarded by mu_
    CallbackId nextId_ = 1;                                  // guarded by mu_
    CallbackId running_ = 0;                                 // guarded by mu_
    std::thread::id runner_;                                 // guarded by mu_
};

// A callback registered with a context or a one-shot signal. Withdrawn when
// the handle is destroyed or withdraw() is called; once that returns, the
// callback is neither running (unless withdrawn from inside the callback
// itself) nor will it run. A caller must therefore not hold a lock that the
// callback takes while withdrawing.
class Registration {
public:
    Registration() = default;
    Registration(std::shared_ptr<StopState> state, std::function<void()> fn)
        : state_(std::move(state)), id_(state_->add(std::move(fn))) {}
    Registration(Registration&& other) noexcept
        : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}
    Registration& operator=(Registration&& other) noexcept {
        if (this != &other) {
            withdraw();
            state_ = std::move(other.state_);
            id_ = std::exchange(other.id_, 0);
        }
        return *this;
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() { withdraw(); }

    void withdraw() {
        if (state_ && id_ != 0) state_->remove(id_);
        state_.reset();
        id_ = 0;
    }

private:
    std::shared_ptr<StopState> state_;
    StopState::CallbackId id_ = 0;
};

}  // namespace orlo
