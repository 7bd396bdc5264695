// The session descriptions and ICE candidates the server relays between a
// console and an agent. Only the members browsers and the agent really use
// pass, each of its JSON type and within its size; the relayed object is
// rebuilt from them, so nothing else a peer sends (extra members, nesting)
// ever reaches the other side or gets walked by a recursive function.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace orlo::server {

namespace signal_limits {
inline constexpr std::size_t maxSdpBytes = 64 * 1024;
inline constexpr std::size_t maxCandidateBytes = 1024;
inline constexpr std::size_t maxMidBytes = 64;
inline constexpr std::size_t maxUfragBytes = 256;
inline constexpr std::int64_t maxMLineIndex = 1023;
}  // namespace signal_limits

// {"type": `kind` ("offer" or "answer"), "sdp": text}.
Result<nlohmann::json> checkedDescription(const nlohmann::json& value, std::string_view kind);
// {"candidate": text, "sdpMid": text|null, "sdpMLineIndex": integer|null,
// "usernameFragment": text|null}; all but "candidate" may be missing, and
// stay missing in the copy.
Result<nlohmann::json> checkedCandidate(const nlohmann::json& value);

// The same for the raw JSON text of an agent's message.
Result<nlohmann::json> checkedDescriptionText(std::string_view raw, std::string_view kind);
Result<nlohmann::json> checkedCandidateText(std::string_view raw);

}  // namespace orlo::server
