// Slows down password guessing: after a number of failed logins within a
// window, a key (a technician name or a client address) is locked for a
// while. A successful login clears its key's failures.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"

namespace orlo::server {

class LoginLimiter {
public:
    struct Rules {
        std::size_t maxFailures = 5;
        Duration window = std::chrono::minutes(15);
        Duration lockout = std::chrono::minutes(15);
    };

    explicit LoginLimiter(Clock& clock) : LoginLimiter(clock, Rules{}) {}
    LoginLimiter(Clock& clock, Rules rules) : clock_(clock), rules_(rules) {}

    // How long `key` stays locked; none when it may try now.
    std::optional<Duration> lockedFor(const std::string& key);
    void failed(const std::string& key);
    void succeeded(const std::string& key);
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
