// The agent's data folder: the device's enrolment, the service's logs and,
// for the service's session helper, what it must keep away from the user.
#pragma once

#include <filesystem>

namespace orlo {

// Chosen afresh at every call: "OrloRemote" inside ProgramData when that is
// set and not empty, else ORLO_AGENT_DATA when set and not empty, else
// "./agent-data" below the working folder.
std::filesystem::path DataDir();

}  // namespace orlo
