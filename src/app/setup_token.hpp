// The installation token that a downloaded copy of the agent carries in its
// own file name ("OrloSupport-Setup-ABCDEFGH.exe"): starting such a file
// offers the installation instead of quick mode.
#pragma once

#include <string>
#include <string_view>

namespace orlo {

// The token in `fileName`: "Setup-" followed by 8 to 32 characters of the
// Base32 alphabet (A-Z, 2-7), both without regard to case. The leftmost
// match counts and takes as many characters as it can, up to 32; the token
// is upper-cased. Empty when there is none.
std::string tokenInFileName(std::string_view fileName);

// The last element of a path, split at "/" and "\".
std::string_view lastPathElement(std::string_view path);

// tokenInFileName of the running executable's file name; empty when the
// executable's path cannot be found.
std::string setupToken();

}  // namespace orlo
