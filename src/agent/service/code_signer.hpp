// Who signed a program with Authenticode. When the running program is
// signed, the self-update installs only a program signed by the same signer.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orlo {

// The subject of the certificate that signed `program`, when its signature
// is valid and chains to a root the computer trusts; none when it is
// unsigned, its signature is broken or untrusted, or the system has no such
// signatures (Linux). Renewed certificates keep their subject, so a
// signer's next certificate still counts as the same signer.
std::optional<std::string> codeSigner(const std::filesystem::path& program);

}  // namespace orlo
