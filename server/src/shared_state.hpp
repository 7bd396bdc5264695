// What the nodes of one installation share, each kind behind its interface:
// support codes, cookie sessions, login limits, device presence and the node
// bus. Without --redis everything stays in this process, as for a single
// server; with it, in Redis.
#pragma once

#include <memory>
#include <string>

#include "auth_sessions.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "codes.hpp"
#include "config.hpp"
#include "login_limiter.hpp"
#include "name_throttle.hpp"
#include "node_bus.hpp"
#include "presence.hpp"

namespace orlo::server {

class RedisLink;
class RedisBus;

struct SharedState {
    ~SharedState();

    std::string node;
    std::unique_ptr<RedisLink> redis;  // null without --redis
    std::unique_ptr<CodeStore> codes;
    std::unique_ptr<LoginSessions> auth;
    std::unique_ptr<FailureLimits> limiter;
    std::unique_ptr<NameDelays> nameThrottle;
    // Unknown support codes tried per technician: a billion codes are too
    // many to guess only while guessing is slow.
    std::unique_ptr<FailureLimits> codeGuesses;
    std::unique_ptr<Presence> presence;
    std::unique_ptr<NodeBus> bus;
    RedisBus* redisBus = nullptr;  // the bus when it is Redis's
};

inline constexpr LockoutRules codeGuessRules{10, std::chrono::minutes(5), std::chrono::minutes(5)};

// In this process, or in Redis when the configuration names one; connecting
// to Redis fails within about a second when it cannot be reached.
Result<std::unique_ptr<SharedState>> makeSharedState(const ServerConfig& cfg, Clock& clock);
// Everything in this process, whatever the configuration says.
std::unique_ptr<SharedState> localSharedState(const ServerConfig& cfg, Clock& clock);

}  // namespace orlo::server
