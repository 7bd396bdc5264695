// Hexadecimal text of bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orlo {

// The value of one hex digit (either case), or -1.
int hexDigitValue(char c);

// Two lower-case digits per byte.
std::string hexEncode(std::string_view bytes);

// The bytes of an even number of hex digits (either case); none otherwise.
std::optional<std::string> hexDecode(std::string_view text);

}  // namespace orlo
