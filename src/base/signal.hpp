// A one-shot signal marks the end of an object (a session closed, a window
// gone): it fires at most once, and any number of threads may wait for it.
// Not copyable; share it through a std::shared_ptr where several owners need it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "base/context.hpp"

namespace orlo {

class OnceSignal {
public:
    OnceSignal() = default;
    OnceSignal(const OnceSignal&) = delete;
    OnceSignal& operator=(const OnceSignal&) = delete;

    // Fires the signal. True only for the call that fired it; later calls do
    // nothing. Callbacks registered with onFire run on this thread before it
    // returns.
    bool fire() { return state_->requestStop(); }
    bool fired() const { return state_->stopRequested(); }

    // Blocks until fired.
    void wait() const;
    // Blocks until fired or until `realTimeout` has passed; true when fired.
    bool waitFor(std::chrono::milliseconds realTimeout) const;
    // Blocks until fired or until `ctx` ends; true when fired (also when both
    // happened).
    bool wait(const Context& ctx) const;

    // Runs `fn` once when the signal fires, or at once on this thread when it
    // has already fired. Same rules as Context::onCancel.
    [[nodiscard]] Registration onFire(std::function<void()> fn) const {
        return Registration(state_, std::move(fn));
    }

private:
    std::shared_ptr<StopState> state_ = std::make_shared<StopState>();
};

}  // namespace orlo
