// The server's record of the current agent build, "/agent/version":
// {"version":"3f9c2ab-214","sha256":"<64 hex digits>","signature":"<base64>"}.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orlo {

struct VersionRecord {
    std::string version;
    std::string sha256;
    // Base64 of the release signature; empty when the server has none.
    std::string signature;
};

// A record longer than this is refused unread.
inline constexpr std::size_t MaxVersionRecordBytes = 64 * 1024;

// Decodes the first JSON value of `body`, which must be an object; what
// follows it is ignored. "version" and "sha256" must be texts when present
// (missing or null leaves them empty); other keys are ignored, and a
// "signature" that is not a text counts as none.
Result<VersionRecord> parseVersionRecord(std::string_view body);

}  // namespace orlo
