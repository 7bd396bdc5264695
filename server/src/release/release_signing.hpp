// Offline signing of agent releases with the release key: an Ed25519 key
// pair whose private half stays in a file on the signing machine and whose
// public half is built into the agent (ORLO_RELEASE_PUBLIC_KEY).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orlo::server {

// The release folder's file with the signature of its executable and version.
inline constexpr std::string_view releaseSignatureName = "signature";

// Makes a new key pair, writes the private key to `keyFile` (mode 0600; an
// existing file is never overwritten) and gives the public key in base64.
Result<std::string> makeReleaseKey(const std::filesystem::path& keyFile);

// Signs the executable `exe` as release `version`: writes the files
// "version" and "signature" beside it, as the release folder holds them.
Status signRelease(const std::filesystem::path& keyFile, const std::filesystem::path& exe, std::string_view version);

}  // namespace orlo::server
