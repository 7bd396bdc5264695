// Slows down password guessing: after a number of failed logins within a
// window, a key (a technician name or a client address) is locked for a
// while. A successful login clears its key's failures. Several nodes count
// in Redis (redis_login_limits.hpp), so that spreading guesses over the nodes
// gains nothing.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"

namespace orlo::server {

struct LockoutRules {
    std::size_t maxFailures = 5;
    Duration window = std::chrono::minutes(15);
    Duration lockout = std::chrono::minutes(15);
};

class FailureLimits {
public:
    virtual ~FailureLimits() = default;
    // How long `key` stays locked; none when it may try now.
    virtual std::optional<Duration> lockedFor(const std::string& key) = 0;
    virtual void failed(const std::string& key) = 0;
    virtual void succeeded(const std::string& key) = 0;
};

class LoginLimiter final : public FailureLimits {
public:
    using Rules = LockoutRules;

    explicit LoginLimiter(Clock& clock) : LoginLimiter(clock, Rules{}) {}
    LoginLimiter(Clock& clock, Rules rules) : clock_(clock), rules_(rules) {}

    std::optional<Duration> lockedFor(const std::string& key) override;
    // Past 1024 keys, stale ones are swept first.
    void failed(const std::string& key) override;
    void succeeded(const std::string& key) override;
    // Forgets keys that are neither locked nor have failures in the window.
    void sweep();
    std::size_t tracked() const { return keys_.size(); }

private:
    struct State {
        std::deque<TimePoint> failures;  // within the window
        TimePoint lockedUntil{};
    };
    void prune(State& s, TimePoint now) const;

    Clock& clock_;
    Rules rules_;
    std::map<std::string, State> keys_;
};

}  // namespace orlo::server
