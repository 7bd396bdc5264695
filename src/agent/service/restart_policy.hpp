// Whether the service manager starts the service again after it stops with
// an error code, which is how an installed update takes effect. Without
// that, an update would end remote support until the next reboot.
#pragma once

#include <cstdint>
#include <span>

namespace orlo {

// The type of a recovery action that restarts the service (SC_ACTION_RESTART).
inline constexpr std::uint32_t RestartAction = 1;

// Whether every failure restarts the service, given the types of its
// recovery actions in order (the last one counts for every later failure):
// there is one at least, and each restarts. Two updates within a day are
// the second and third failure of that day.
bool everyFailureRestarts(std::span<const std::uint32_t> actionTypes);

// True when the service "OrloRemote" restarts after every failure, also
// after a stop with a non-zero exit code. Where there is no service
// manager to ask (Linux), true.
bool serviceRestartsAfterFailure();

}  // namespace orlo
