// The Redis address of --redis: redis://[[USER]:PASSWORD@]HOST:PORT[/DB],
// or rediss:// for TLS. User (an ACL user of Redis 6 and later) and
// password go to AUTH only; log lines and errors show the password as "***".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orlo::server {

inline constexpr std::size_t maxRedisUrlLength = 1024;

struct RedisUrl {
    std::string host;
    std::uint16_t port = 6379;
    std::string user;      // empty: the default user
    std::string password;  // empty: no AUTH
    int database = 0;
    bool tls = false;    // rediss://
    std::string caFile;  // for tls: the CA of Redis's certificate; empty: the system's
    // "redis://user:***@host:port/db" for log lines.
    std::string text() const;
};

Result<RedisUrl> parseRedisUrl(std::string_view text);

}  // namespace orlo::server
