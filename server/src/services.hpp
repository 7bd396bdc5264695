// The server's state and stores, made once at start and shared by the HTTP
// routes and the hubs on the I/O thread.
#pragma once

#include "accounts.hpp"
#include "audit.hpp"
#include "auth_sessions.hpp"
#include "base/clock.hpp"
#include "codes.hpp"
#include "config.hpp"
#include "devices.hpp"
#include "log_throttle.hpp"
#include "login_limiter.hpp"
#include "name_throttle.hpp"
#include "release_files.hpp"
#include "storage.hpp"
#include "tokens.hpp"

namespace orlo::server {

struct Services {
    Services(const ServerConfig& cfg, Db& database, Clock& c)
        : config(cfg),
          clock(c),
          db(database),
          accounts(database, c),
          tokens(database, c),
          devices(database, c),
          audit(database, c),
          auth(c),
          limiter(c),
          nameThrottle(c),
          codeGuesses(c, LoginLimiter::Rules{10, std::chrono::minutes(5), std::chrono::minutes(5)}),
          release(cfg.release()),
          codes(c, cfg.codeValidity),
          violationLog(c) {}

    const ServerConfig& config;
    Clock& clock;
    Db& db;
    Accounts accounts;
    TokenStore tokens;
    DeviceStore devices;
    AuditLog audit;
    AuthSessions auth;
    LoginLimiter limiter;
    NameThrottle nameThrottle;
    // Unknown support codes tried per technician: a billion codes are too
    // many to guess only while guessing is slow.
    LoginLimiter codeGuesses;
    ReleaseFiles release;
    CodeRegistry codes;
    // Protocol violations of anonymous agents, per client address.
    LogThrottle violationLog;
};

}  // namespace orlo::server
