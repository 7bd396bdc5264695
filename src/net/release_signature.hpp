// Signed agent releases: the release key's Ed25519 signature over a
// release's version and the SHA-256 digest of its executable. The server
// hands the signature out with the version record; an agent built with the
// release's public key installs nothing whose signature does not verify.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orlo::net {

using ReleaseKey = std::array<std::uint8_t, 32>;

// The exact bytes a release signature covers:
// "orlo-release-v1\n<version>\n<digest in lower-case hex>\n".
std::string releaseSignedText(std::string_view version, std::string_view sha256Hex);

// A public key written as 64 hexadecimal digits or as the base64 of its 32
// bytes.
Result<ReleaseKey> parseReleaseKey(std::string_view text);

// Succeeds when `signatureBase64` is the base64 of `key`'s Ed25519
// signature over releaseSignedText(version, sha256Hex).
Status verifyRelease(const ReleaseKey& key, std::string_view version, std::string_view sha256Hex,
                     std::string_view signatureBase64);

}  // namespace orlo::net
