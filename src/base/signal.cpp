#include "base/signal.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>

namespace orlo {

namespace {

// Wakes a waiting thread from the callbacks of a signal and a context. The
// registrations are members declared after the lock, so they are withdrawn
// (waiting for a running callback) before the lock goes away.
class Wakeup {
public:
    Wakeup(const OnceSignal& signal, const Context& ctx)
        : onFire_(signal.onFire([this] { wake(); })), onCancel_(ctx.onCancel([this] { wake(); })) {}

    // Waits until woken or, with a timeout, until it has passed.
    void wait(std::optional<std::chrono::milliseconds> realTimeout) {
        std::unique_lock lock(mu_);
        if (realTimeout) {
            cv_.wait_for(lock, *realTimeout, [this] { return woken_; });
        } else {
            cv_.wait(lock, [this] { return woken_; });
        }
    }

private:
    void wake() {
        std::lock_guard lock(mu_);
        woken_ = true;
        cv_.notify_all();
    }

    std::mutex mu_;
    std::condition_variable cv_;
    bool woken_ = false;
    Registration onFire_;
    Registration onCancel_;
};

}  // namespace

void OnceSignal::wait() const {
    if (fired()) return;
    Wakeup(*this, Context::background()).wait(std::nullopt);
}

bool OnceSignal::waitFor(std::chrono::milliseconds realTimeout) const {
    if (fired()) return true;
    Wakeup(*this, Context::background()).wait(realTimeout);
    return fired();
}

bool OnceSignal::wait(const Context& ctx) const {
    if (fired()) return true;
    if (ctx.done()) return false;
    Wakeup(*this, ctx).wait(std::nullopt);
    return fired();
}

}  // namespace orlo
