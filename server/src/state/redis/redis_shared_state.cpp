#include "state/redis/redis_shared_state.hpp"

#include "state/redis/redis_auth_sessions.hpp"
#include "state/redis/redis_bus.hpp"
#include "state/redis/redis_codes.hpp"
#include "state/redis/redis_link.hpp"
#include "state/redis/redis_login_limits.hpp"
#include "state/redis/redis_presence.hpp"
#include "util/secure_random.hpp"

namespace orlo::server {

Result<std::unique_ptr<SharedState>> makeSharedState(const ServerConfig& cfg, Clock& clock) {
    if (!cfg.redis) return localSharedState(cfg, clock);
    auto s = std::make_unique<SharedState>();
    s->node = cfg.nodeId.empty() ? randomHex(8) : cfg.nodeId;
    s->redis = std::make_unique<RedisLink>(*cfg.redis, clock);
    // A start may wait a little longer than a command for a distant Redis.
    if (auto st = s->redis->connect(std::chrono::seconds(2)); !st) return fail(st.error());
    RedisLink& r = *s->redis;
    s->codes = std::make_unique<RedisCodes>(r, clock, cfg.codeValidity, s->node);
    s->auth = std::make_unique<RedisAuthSessions>(r, clock);
    s->limiter = std::make_unique<RedisFailureLimits>(r, clock, "login-limit");
    s->nameThrottle = std::make_unique<RedisNameDelays>(r, clock);
    s->codeGuesses = std::make_unique<RedisFailureLimits>(r, clock, "code-guesses", codeGuessRules);
    s->presence = std::make_unique<RedisPresence>(r, s->node, cfg.presenceTtl);
    auto bus = std::make_unique<RedisBus>(r, clock, s->node, cfg.presenceTtl, cfg.nodeSecret);
    s->redisBus = bus.get();
    s->bus = std::move(bus);
    return s;
}

}  // namespace orlo::server
