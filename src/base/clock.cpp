#include "base/clock.hpp"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace orlo {

std::tm localTime(WallTime t) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &seconds);
#else
    localtime_r(&seconds, &tm);
#endif
    return tm;
}

namespace detail {

struct TimerState {
    enum class Phase { pending, running, done, stopped };

    std::mutex mu;
    std::condition_variable finished;
    Phase phase = Phase::pending;
    std::thread::id runner;  // valid while running
    std::function<void()> fn;
};

std::shared_ptr<TimerState> newTimerState(std::function<void()> fn) {
    auto state = std::make_shared<TimerState>();
    state->fn = std::move(fn);
    return state;
}

void fireTimer(TimerState& state) {
    std::function<void()> fn;
    {
        std::lock_guard lock(state.mu);
        if (state.phase != TimerState::Phase::pending) return;
        state.phase = TimerState::Phase::running;
        state.runner = std::this_thread::get_id();
        fn = std::move(state.fn);
    }
    if (fn) fn();
    // The captures die before stop() may return, so a stopper can free what
    // they point to right after.
    fn = nullptr;
    {
        std::lock_guard lock(state.mu);
        state.phase = TimerState::Phase::done;
    }
    state.finished.notify_all();
}

bool timerPending(TimerState& state) {
    std::lock_guard lock(state.mu);
    return state.phase == TimerState::Phase::pending;
}

}  // namespace detail

Timer& Timer::operator=(Timer&& other) noexcept {
    if (this != &other) {
        stop();
        state_ = std::move(other.state_);
    }
    return *this;
}

Timer::~Timer() { stop(); }

bool Timer::stop() {
    if (!state_) return false;
    using Phase = detail::TimerState::Phase;
    std::function<void()> dropped;  // destroyed outside the lock
    std::unique_lock lock(state_->mu);
    switch (state_->phase) {
    case Phase::pending:
        state_->phase = Phase::stopped;
        dropped = std::move(state_->fn);
        lock.unlock();
        return true;
    case Phase::running:
        if (state_->runner != std::this_thread::get_id()) {
            state_->finished.wait(lock, [&] { return state_->phase == Phase::done; });
        }
        return false;
    case Phase::done:
    case Phase::stopped:
        return false;
    }
    return false;
}

namespace {

// Real time; timers wait in a due-ordered queue served by one thread.
class SystemClock final : public Clock {
public:
    SystemClock() = default;
    SystemClock(const SystemClock&) = delete;
    SystemClock& operator=(const SystemClock&) = delete;

    ~SystemClock() override {
        {
            std::lock_guard lock(mu_);
            quit_ = true;
        }
        wake_.notify_all();
        if (!worker_.joinable()) return;
        // Process exit started from inside a callback: the thread cannot join
        // itself; it ends with the process.
        if (worker_.get_id() == std::this_thread::get_id()) {
            worker_.detach();
        } else {
            worker_.join();
        }
    }

    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    WallTime wallNow() const override { return std::chrono::system_clock::now(); }

    Timer afterFunc(Duration d, std::function<void()> fn) override {
        auto state = detail::newTimerState(std::move(fn));
        const TimePoint due = now() + std::max(d, Duration::zero());
        bool earliest = false;
        {
            std::lock_guard lock(mu_);
            if (quit_) return Timer(std::move(state));  // exiting: never runs
            auto it = queue_.emplace(due, state);
            earliest = it == queue_.begin();
            if (!worker_.joinable()) worker_ = std::thread([this] { serve(); });
        }
        if (earliest) wake_.notify_one();
        return Timer(std::move(state));
    }

private:
    void serve() {
        std::unique_lock lock(mu_);
        while (!quit_) {
            if (queue_.empty()) {
                wake_.wait(lock);
                continue;
            }
            auto first = queue_.begin();
            if (first->first > now()) {
                wake_.wait_until(lock, first->first);
                continue;
            }
            std::shared_ptr<detail::TimerState> state = std::move(first->second);
            queue_.erase(first);
            lock.unlock();
            detail::fireTimer(*state);
            state.reset();
            lock.lock();
        }
        // Callbacks that never ran are dropped outside the lock: their
        // captures may own timers of this clock.
        auto dropped = std::move(queue_);
        queue_.clear();
        lock.unlock();
    }

    std::mutex mu_;
    std::condition_variable wake_;
    // Equal due times keep their arming order.
    std::multimap<TimePoint, std::shared_ptr<detail::TimerState>> queue_;
    bool quit_ = false;
    std::thread worker_;
};

}  // namespace

Clock& systemClock() {
    static SystemClock clock;
    return clock;
}

}  // namespace orlo
