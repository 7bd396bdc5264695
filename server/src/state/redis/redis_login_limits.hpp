// Login limits counted in Redis, so that guesses spread over several nodes
// count as if they came to one: the lockout of a name and address pair or an
// address, and the growing wait per name. Each change is one script, atomic
// between nodes; times are the servers' calendar time and kept in the value,
// so that all nodes judge them alike. Keys expire once nothing in them counts.
// While Redis is away nothing is locked: logins still need the password.
#pragma once

#include "state/login_limiter.hpp"
#include "state/name_throttle.hpp"
#include "state/redis/redis_link.hpp"

namespace orlo::server {

class RedisFailureLimits final : public FailureLimits {
public:
    // `prefix` keeps apart limiters with different rules.
    RedisFailureLimits(RedisLink& redis, Clock& clock, std::string prefix, LockoutRules rules = {});

    std::optional<Duration> lockedFor(const std::string& key) override;
    void failed(const std::string& key) override;
    void succeeded(const std::string& key) override;

private:
    std::string key(const std::string& k) const;

    RedisLink& redis_;
    Clock& clock_;
    std::string prefix_;
    LockoutRules rules_;
};

class RedisNameDelays final : public NameDelays {
public:
    RedisNameDelays(RedisLink& redis, Clock& clock, NameDelayRules rules = {});

    std::optional<Duration> waitFor(const std::string& name) override;
    void failed(const std::string& name) override;
    void succeeded(const std::string& name) override;

private:
    RedisLink& redis_;
    Clock& clock_;
    NameDelayRules rules_;
};

}  // namespace orlo::server
