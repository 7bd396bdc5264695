// Restarting the computer on the technician's command. The system's own
// shutdown program schedules the restart and returns; the system does the
// rest after the delay.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agent/link/run_command.hpp"
#include "base/error.hpp"

namespace orlo {

// Schedules a restart after `delay` (whole seconds; a fraction is dropped)
// with `comment` shown to the user. Fails with "cause: output" when the
// shutdown program cannot be started or reports a failure.
Status RebootSystem(std::chrono::nanoseconds delay, std::string_view comment);

// The same through `run`, so tests can see the command without restarting.
Status RebootSystem(std::chrono::nanoseconds delay, std::string_view comment, const CommandRunner& run);

// The command line that schedules the restart.
//
// Windows: <system folder>\shutdown.exe /r /t <seconds> /c <comment> /d p:0:0
// (a planned restart, reason "other").
// Linux: /sbin/shutdown -r +<minutes> <comment>. shutdown counts in whole
// minutes, so the delay is rounded up: the user gets at least the time the
// notice promised.
std::vector<std::string> rebootCommand(std::int64_t seconds, std::string_view comment);

}  // namespace orlo
