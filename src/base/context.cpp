#include "base/context.hpp"

#include <condition_variable>
#include <mutex>

namespace orlo {

const Error ErrCanceled = Error::sentinel("Vorgang abgebrochen");
const Error ErrDeadlineExceeded = Error::sentinel("Zeitlimit überschritten");

struct Context::State {
    // Ends the context with `why` unless it has already ended. The reason is
    // stored before the stop request, so that done() implies err().
    void end(const Error& why) {
        Timer timer;
        {
            std::lock_guard lock(mu);
            if (reason) return;
            reason = why;
            timer = std::move(deadline);
        }
        stop->requestStop();
        timer.stop();  // no longer needed; returns at once when called by it
    }

    std::optional<Error> currentReason() {
        std::lock_guard lock(mu);
        return reason;
    }

    std::shared_ptr<State> parent;  // none below background
    std::shared_ptr<StopState> stop = std::make_shared<StopState>();
    std::mutex mu;
    std::optional<Error> reason;  // guarded by mu; set once
    Timer deadline;               // guarded by mu
    // Declared last so it is withdrawn from the parent before anything else
    // of this state goes away.
    Registration parentLink;
};

Context Context::background() { return Context(); }

Context Context::withCancel() const { return derive(std::nullopt, nullptr); }

Context Context::withTimeout(Duration d, Clock& clock) const { return derive(clock.now() + d, &clock); }

Context Context::withDeadline(TimePoint deadline, Clock& clock) const { return derive(deadline, &clock); }

Context Context::derive(std::optional<TimePoint> deadline, Clock* clock) const {
    auto child = std::make_shared<State>();
    // The callbacks hold the child weakly: a context nobody holds any more
    // is simply gone, and its state releases the parent link and the timer.
    std::weak_ptr<State> weak = child;
    if (state_) {
        child->parent = state_;
        // Runs at once when the parent has already ended.
        child->parentLink = Registration(state_->stop, [weak] {
            if (auto self = weak.lock()) {
                if (auto why = self->parent->currentReason()) self->end(*why);
            }
        });
    }
    if (deadline && !child->stop->stopRequested()) {
        const Duration left = *deadline - clock->now();
        if (left <= Duration::zero()) {
            child->end(ErrDeadlineExceeded);
        } else {
            Timer timer = clock->afterFunc(left, [weak] {
                if (auto self = weak.lock()) self->end(ErrDeadlineExceeded);
            });
            std::lock_guard lock(child->mu);
            // Otherwise the parent ended meanwhile and the timer stops here.
            if (!child->reason) child->deadline = std::move(timer);
        }
    }
    return Context(std::move(child));
}

void Context::cancel() const {
    if (state_) state_->end(ErrCanceled);
}

bool Context::done() const { return state_ && state_->stop->stopRequested(); }

std::optional<Error> Context::err() const {
    if (!done()) return std::nullopt;
    return state_->currentReason();
}

Registration Context::onCancel(std::function<void()> fn) const {
    if (!state_) return Registration();
    return Registration(state_->stop, std::move(fn));
}

bool sleepFor(const Context& ctx, Duration d, Clock& clock) {
    if (ctx.done()) return false;
    if (d <= Duration::zero()) return true;

    enum class Outcome { waiting, elapsed, ended };
    std::mutex mu;
    std::condition_variable cv;
    Outcome outcome = Outcome::waiting;
    auto settle = [&](Outcome o) {
        std::lock_guard lock(mu);
        if (outcome == Outcome::waiting) outcome = o;
        cv.notify_all();
    };
    // Both are withdrawn before the locals above go away, and wait for a
    // callback that is still running.
    Timer timer = clock.afterFunc(d, [&] { settle(Outcome::elapsed); });
    Registration registration = ctx.onCancel([&] { settle(Outcome::ended); });

    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return outcome != Outcome::waiting; });
    return outcome == Outcome::elapsed;
}

void waitDone(const Context& ctx) {
    std::mutex mu;
    std::condition_variable cv;
    bool ended = false;
    Registration registration = ctx.onCancel([&] {
        std::lock_guard lock(mu);
        ended = true;
        cv.notify_all();
    });
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return ended; });
}

}  // namespace orlo
