// What the nodes of one installation share, each kind behind its interface:
// support codes, cookie sessions, login limits, device presence and the node
// bus. Without --redis everything stays in this process, as for a single
// server; with it, in Redis.
#pragma once

#include <memory>
#include <string>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "config/config.hpp"
#include "state/auth_sessions.hpp"
#include "state/codes.hpp"
#include "state/login_limiter.hpp"
#include "state/name_throttle.hpp"
#include "state/node_bus.hpp"
#include "state/presence.hpp"

namespace orlo::server {

class RedisLink;
class RedisBus;

struct SharedState {
    std::string node;
    // Shared so that this header need not know the link to destroy it.
    std::shared_ptr<RedisLink> redis;  // null without --redis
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

// Everything in this process, whatever the configuration says.
std::unique_ptr<SharedState> localSharedState(const ServerConfig& cfg, Clock& clock);

}  // namespace orlo::server
