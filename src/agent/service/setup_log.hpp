// The log file of the installed roles: the installation, the service and its
// session helper each write to a file of their own in the "logs" folder of
// the agent's data folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace orlo {

// A log file larger than this is set aside as "<name>.1" when a process
// starts; it is never checked while the process writes to it.
inline constexpr std::uintmax_t LogRotationThreshold = 5'242'880;

// Sends every later log line of the process to `name` in DataDir()/"logs".
// When the file cannot be opened the lines stay on standard error.
void SetupLog(std::string_view name);

// SetupLog with the logs folder given: creates it (for its owner only) with
// its missing parents, sets a file larger than LogRotationThreshold aside as
// "<name>.1" (replacing an older one), then appends to the file.
void setupLogIn(const std::filesystem::path& folder, std::string_view name);

}  // namespace orlo
