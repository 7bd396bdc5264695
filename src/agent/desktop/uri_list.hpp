// The text/uri-list form of a file list (RFC 2483), as X clients put files on
// the clipboard: one "file://" URI per line, lines ending in CR LF.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace orlo {

// The list for these absolute paths, every byte outside the unreserved set
// and "/" percent-encoded. Fails when a path holds a NUL byte or is not
// absolute.
Result<std::string> uriListFromPaths(const std::vector<std::string>& paths);

// The local paths of a uri-list in its order: comment lines and URIs of
// other schemes or hosts are skipped, as are URIs whose escapes are broken or
// decode to a NUL byte.
std::vector<std::string> pathsFromUriList(std::string_view list);

}  // namespace orlo
