// The console's static files, served read-only from one folder. A request
// never reaches a file outside that folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orlo::server {

// The regular file that a request target names below `root`, or none when
// the target is malformed or would leave `root`: "." and ".." segments, names
// beginning with a dot, back slashes, colons, NUL, empty segments, their
// percent-encoded forms, and symbolic links that lead outside. The query is
// ignored; a target ending in "/" names "index.html" of that folder.
std::optional<std::filesystem::path> resolveStatic(const std::filesystem::path& root, std::string_view target);

// The Content-Type for a file name (ES modules need a JavaScript type).
std::string contentTypeFor(const std::filesystem::path& file);

}  // namespace orlo::server
