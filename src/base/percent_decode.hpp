// Decoding of %XX escapes in URL paths (no '+' for space: that belongs to
// query strings only).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orlo {

// `s` with every %XX escape replaced by its byte; none when an escape is cut
// off or not two hex digits.
std::optional<std::string> percentDecode(std::string_view s);

}  // namespace orlo
