// Time as a dependency: code whose behaviour depends on time (back-off waits,
// timers, deadlines) takes a Clock, so tests can drive a FakeClock instead of
// sleeping. Production code uses systemClock().
#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>

namespace orlo {

// Monotonic time for waits, timers and deadlines.
using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;
// Calendar time, for values the server gives in Unix seconds (code expiry).
using WallTime = std::chrono::system_clock::time_point;

// The calendar time `t` in the computer's time zone.
std::tm localTime(WallTime t);

namespace detail {
struct TimerState;
}

// Handle of one armed callback (see Clock::afterFunc).
//
// Owning: destroying or overwriting the handle stops the timer, so a callback
// never runs after the object that armed it is gone. Keep the handle for as
// long as the callback may run.
class Timer {
public:
    Timer() = default;
    Timer(Timer&& other) noexcept = default;
    Timer& operator=(Timer&& other) noexcept;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer();

    // Prevents the callback from running. True when this call prevented it;
    // false when it has already run, is running, or the timer was stopped or
    // never armed. When stop returns, the callback is not running (unless stop
    // was called by the callback itself, which returns at once): a caller must
    // therefore not hold a lock that the callback takes.
    bool stop();

    // Used by Clock implementations.
    explicit Timer(std::shared_ptr<detail::TimerState> state) : state_(std::move(state)) {}

private:
    std::shared_ptr<detail::TimerState> state_;
};

class Clock {
public:
    virtual ~Clock() = default;

    virtual TimePoint now() const = 0;
    virtual WallTime wallNow() const = 0;

    // Runs `fn` once, `d` after now (at once when d <= 0), on a thread of the
    // clock. Callbacks of one clock run one after another, so a callback that
    // may block hands its work to a thread of its own.
    [[nodiscard]] virtual Timer afterFunc(Duration d, std::function<void()> fn) = 0;
};

// The process-wide real clock. Its timers run on one thread owned by the clock,
// started at the first afterFunc and joined at process exit.
Clock& systemClock();

namespace detail {

// Shared by the clocks: the armed callback and its run state.
std::shared_ptr<TimerState> newTimerState(std::function<void()> fn);
// Runs the callback unless the timer was stopped; called by the clock.
void fireTimer(TimerState& state);
// True while the timer has neither run nor been stopped.
bool timerPending(TimerState& state);

}  // namespace detail

}  // namespace orlo
