// The public key of signed agent releases that the build was configured with
// (the CMake setting ORLO_RELEASE_PUBLIC_KEY); the self-update installs only
// releases signed with it.
#pragma once

#include <optional>

#include "base/error.hpp"
#include "net/release_signature.hpp"

namespace orlo {

// None when the build was configured without a key; the parser's error when
// the configured text is no key, and then no release may be installed.
std::optional<Result<net::ReleaseKey>> builtInReleaseKey();

}  // namespace orlo
