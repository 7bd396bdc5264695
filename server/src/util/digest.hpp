// SHA-256 digests: of device secrets and tokens (which are stored only as
// digests) and of the agent executable offered for updates.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orlo::server {

// 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view data);
Result<std::string> sha256File(const std::filesystem::path& file);

// Compares two texts in time that does not depend on where they differ.
bool equalConstantTime(std::string_view a, std::string_view b);

}  // namespace orlo::server
