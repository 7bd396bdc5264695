// Slows down guessing of one technician's password from many addresses
// without locking the technician out: after a few failed logins for a name,
// each further attempt must wait a growing delay (1 s, 2 s, 4 s … up to a
// cap) after the last failure. Attempts refused for waiting do not count.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "base/clock.hpp"

namespace orlo::server {

struct NameDelayRules {
    std::size_t freeFailures = 5;
    Duration window = std::chrono::minutes(15);
    Duration maxDelay = std::chrono::seconds(30);
};

// The wait after `failures` failures.
Duration nameDelayAfter(const NameDelayRules& rules, std::size_t failures);

class NameDelays {
public:
    virtual ~NameDelays() = default;
    // How long `name` must still wait; none when it may try now.
    virtual std::optional<Duration> waitFor(const std::string& name) = 0;
    virtual void failed(const std::string& name) = 0;
    virtual void succeeded(const std::string& name) = 0;
};

class NameThrottle final : public NameDelays {
public:
    using Rules = NameDelayRules;

    explicit NameThrottle(Clock& clock) : NameThrottle(clock, Rules{}) {}
    NameThrottle(Clock& clock, Rules rules) : clock_(clock), rules_(rules) {}

    std::optional<Duration> waitFor(const std::string& name) override;
    // Past 1024 names, stale ones are swept first.
    void failed(const std::string& name) override;
    void succeeded(const std::string& name) override { names_.erase(name); }
    // Forgets names whose failures are older than the window.
    void sweep();
    std::size_t tracked() const { return names_.size(); }

private:
    struct State {
        std::size_t failures = 0;  // since the window last ran out
        TimePoint last{};
    };

    Clock& clock_;
    Rules rules_;
    std::map<std::string, State> names_;
};

}  // namespace orlo::server
