#include "state/shared_state.hpp"

#include "util/secure_random.hpp"

namespace orlo::server {

std::unique_ptr<SharedState> localSharedState(const ServerConfig& cfg, Clock& clock) {
    auto s = std::make_unique<SharedState>();
    s->node = cfg.nodeId.empty() ? randomHex(8) : cfg.nodeId;
    s->codes = std::make_unique<CodeRegistry>(clock, cfg.codeValidity, CodeGenerator{}, s->node);
    s->auth = std::make_unique<AuthSessions>(clock);
    s->limiter = std::make_unique<LoginLimiter>(clock);
    s->nameThrottle = std::make_unique<NameThrottle>(clock);
    s->codeGuesses = std::make_unique<LoginLimiter>(clock, codeGuessRules);
    s->presence = std::make_unique<LocalPresence>(s->node);
    s->bus = std::make_unique<LocalBus>();
    return s;
}

}  // namespace orlo::server
