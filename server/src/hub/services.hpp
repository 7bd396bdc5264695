// The server's state and stores, made once at start and shared by the HTTP
// routes and the hubs on the I/O thread.
#pragma once

#include "base/clock.hpp"
#include "config/config.hpp"
#include "release/release_files.hpp"
#include "state/auth_sessions.hpp"
#include "state/codes.hpp"
#include "state/shared_state.hpp"
#include "store/accounts.hpp"
#include "store/audit.hpp"
#include "store/devices.hpp"
#include "store/storage.hpp"
#include "store/tokens.hpp"
#include "util/log_throttle.hpp"

namespace orlo::server {

struct Services {
    // Without `sharedState`, what the nodes would share stays in this process.
    Services(const ServerConfig& cfg, Db& database, Clock& c, std::unique_ptr<SharedState> sharedState = nullptr)
        : config(cfg),
          clock(c),
          db(database),
          accounts(database, c),
          tokens(database, c),
          devices(database, c),
          audit(database, c),
          shared(sharedState ? std::move(sharedState) : localSharedState(cfg, c)),
          auth(*shared->auth),
          limiter(*shared->limiter),
          nameThrottle(*shared->nameThrottle),
          codeGuesses(*shared->codeGuesses),
          release(cfg.release()),
          codes(*shared->codes),
          violationLog(c) {}

    const ServerConfig& config;
    Clock& clock;
    Db& db;
    Accounts accounts;
    TokenStore tokens;
    DeviceStore devices;
    AuditLog audit;
    std::unique_ptr<SharedState> shared;
    LoginSessions& auth;
    FailureLimits& limiter;
    NameDelays& nameThrottle;
    FailureLimits& codeGuesses;
    ReleaseFiles release;
    CodeStore& codes;
    // Protocol violations of anonymous agents, per client address.
    LogThrottle violationLog;
};

}  // namespace orlo::server
