// The parts of a server address (ws://, wss://, http:// or https://) that
// connecting needs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orlo::net {

struct ServerAddress {
    bool secure = false;     // wss or https
    std::string host;        // IPv6 literal without brackets
    bool ipLiteral = false;  // host is an IP address (no SNI, IP certificate check)
    std::uint16_t port = 0;  // explicit or 80/443
    std::string hostHeader;  // as written: bracketed IPv6, port only when given
    std::string target;      // path (at least "/") and query; a fragment is dropped
};

Result<ServerAddress> parseWsUrl(std::string_view url);
Result<ServerAddress> parseHttpUrl(std::string_view url);

}  // namespace orlo::net
