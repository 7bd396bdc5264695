// Cookie sessions in Redis: any node accepts a technician's login, and a
// node's restart keeps it. The key is the token's SHA-256 digest, so whoever
// reads Redis cannot log in with what is there. Times are the servers'
// calendar time, kept in the value so that all nodes judge the idle and
// absolute limits alike; the key's expiry only clears it away. Sessions this
// node has seen are remembered, so its consoles go on while Redis is away.
#pragma once

#include <map>

#include "state/auth_sessions.hpp"
#include "state/redis/redis_link.hpp"

namespace orlo::server {

class RedisAuthSessions final : public LoginSessions {
public:
    RedisAuthSessions(RedisLink& redis, Clock& clock, Duration idleLimit = loginIdleLimit,
                      Duration lifetime = loginLifetime);

    std::string create(const std::string& tech, std::int64_t generation = 0) override;
    std::optional<Login> find(std::string_view token) override;
    Status remove(std::string_view token) override;
    void endedElsewhere(std::string_view tokenDigest) override;

private:
    struct Entry {
        Login login;
        std::int64_t createdMs = 0;
        std::int64_t lastUseMs = 0;
    };
    bool expired(const Entry& e, std::int64_t nowMs) const;
    void store(const std::string& key, const Entry& e, std::int64_t nowMs, bool renewal);

    RedisLink& redis_;
    Clock& clock_;
    std::int64_t idleMs_;
    std::int64_t lifetimeMs_;
    std::map<std::string, Entry, std::less<>> seen_;  // by key
};

}  // namespace orlo::server
