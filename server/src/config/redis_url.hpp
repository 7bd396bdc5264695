// The Redis address of --redis: redis://[:PASSWORD@]HOST:PORT[/DB]. The
// password goes to AUTH only; log lines and errors show it as "***".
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
    std::string password;  // empty: no AUTH
    int database = 0;
    // "redis://:***@host:port/db" for log lines.
    std::string text() const;
};

Result<RedisUrl> parseRedisUrl(std::string_view text);

}  // namespace orlo::server
