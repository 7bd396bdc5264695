// Base64 with the standard alphabet and "=" padding (RFC 4648).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orlo {

std::string base64Encode(std::string_view bytes);

// The bytes of `text`, or none unless it is canonical base64: a multiple of
// four characters of the alphabet, with padding only at the end and no
// stray bits in the last character.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace orlo
