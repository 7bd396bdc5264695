// Static files of the test host: the test page and the console's modules,
// served read-only from one folder. A request never reaches a file outside
// that folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orlo::e2e {

// The file that a request target names below `root`, or none when the target
// is malformed or would leave `root` ("..", ".", back slashes, drive letters,
// NUL and their percent-encoded forms). The query part is ignored; "/" and
// any target ending in "/" name "index.html" of that folder.
std::optional<std::filesystem::path> resolveTarget(const std::filesystem::path& root, std::string_view target);

// The Content-Type for a file name; ES modules need a JavaScript type or the
// browser refuses them.
std::string contentType(const std::filesystem::path& file);

}  // namespace orlo::e2e
