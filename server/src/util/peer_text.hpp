// Texts that agents choose (their computer's description, a refusal's
// reason) are stored, logged and shown to technicians. Before any of that
// they are cut to a length and cleaned, so that a peer cannot forge log lines
// or audit entries with line breaks, terminal escapes or bidi overrides.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "protocol/msg.hpp"

namespace orlo::server {

namespace peer_text_limits {
inline constexpr std::size_t hostname = 255;
inline constexpr std::size_t user = 256;
inline constexpr std::size_t os = 256;
inline constexpr std::size_t version = 64;
inline constexpr std::size_t error = 512;
}  // namespace peer_text_limits

// `text` without control characters (C0, DEL, C1), bidi controls and
// invalid UTF-8 (each replaced by nothing), with runs of blanks at the ends
// trimmed, and cut at a character boundary to at most `maxBytes` bytes.
std::string cleanPeerText(std::string_view text, std::size_t maxBytes);

// The agent-chosen texts of a signalling message, cleaned in place.
void cleanPeerTexts(Msg& m);

}  // namespace orlo::server
