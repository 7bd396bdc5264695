// Node messages travel through Redis, which more parties reach than the
// nodes (whoever has its password, a backup, a replica). Each message is
// sealed with an HMAC-SHA256 under a secret only the nodes share, over the
// channel it is published on, its time and its text: a message made or
// changed by anyone else, replayed later or onto another channel is refused.
//
// Sealed form: "<time in Unix ms>.<64 hex digits of the HMAC>.<text>".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orlo::server {

// A sealed message is refused when its time is further than this from the
// receiver's (the nodes' clocks must agree within it).
inline constexpr std::int64_t nodeSealSkewMs = 30'000;

std::string sealNodeMessage(std::string_view secret, std::string_view channel, std::int64_t nowMs,
                            std::string_view text);
// The text of a sealed message, or why it is refused.
Result<std::string_view> openNodeMessage(std::string_view secret, std::string_view channel, std::int64_t nowMs,
                                         std::string_view sealed);

}  // namespace orlo::server
