// Cancellation contexts: a cheap, copyable handle that tells long-running work
// when to stop. Cancelling a context cancels every context derived from it,
// never its parent. A deadline is a timer of a Clock that cancels the context
// with ErrDeadlineExceeded.
//
//   Context run = Context::background().withCancel();
//   Registration closeOnCancel = run.onCancel([&] { conn.close(); });
//   ...
//   run.cancel();   // from any thread
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/stop_state.hpp"

namespace orlo {

// The reasons a context ends; compare with `is`.
extern const Error ErrCanceled;          // "Vorgang abgebrochen"
extern const Error ErrDeadlineExceeded;  // "Zeitlimit überschritten"

class Context {
public:
    // Same as background().
    Context() = default;

    // Never cancelled; the root of every other context.
    static Context background();

    // A child that ends when this context ends or when it is cancelled itself.
    Context withCancel() const;
    // A child that also ends `d` from now on `clock` with ErrDeadlineExceeded
    // (at once when d <= 0). The deadline callback runs on the clock's thread.
    Context withTimeout(Duration d, Clock& clock = systemClock()) const;
    Context withDeadline(TimePoint deadline, Clock& clock = systemClock()) const;

    // Ends this context and its descendants with ErrCanceled. Idempotent; later
    // calls keep the first reason. No effect on background().
    void cancel() const;

    bool done() const;
    // The reason once done: ErrCanceled or ErrDeadlineExceeded, inherited from
    // the ancestor that ended first.
    std::optional<Error> err() const;

    // Runs `fn` once when the context ends, on the thread that ends it (the
    // canceller, or the clock's thread for a deadline), or at once on this
    // thread when it has already ended. Callbacks must be short and must not
    // block: others wait behind them. Never runs for background().
    [[nodiscard]] Registration onCancel(std::function<void()> fn) const;

private:
    struct State;
    explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Context derive(std::optional<TimePoint> deadline, Clock* clock) const;

    std::shared_ptr<State> state_;  // none for background
};

// Waits `d` on `clock`. True when the full time passed; false when `ctx` ended
// first (also when it had ended before the call).
bool sleepFor(const Context& ctx, Duration d, Clock& clock = systemClock());

// Blocks until `ctx` ends. Never returns for background().
void waitDone(const Context& ctx);

}  // namespace orlo
