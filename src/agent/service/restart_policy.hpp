// Whether the service manager starts the service again after it stops with
// an error code, which is how an installed update takes effect. Without
// that, an update would end remote support until the next reboot.
#pragma once

namespace orlo {

// True when the service "OrloRemote" restarts after its first failure,
// also after a stop with a non-zero exit code. Where there is no service
// manager to ask (Linux), true.
bool serviceRestartsAfterFailure();

}  // namespace orlo
