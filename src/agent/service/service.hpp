// The two always-on roles of the executable on Windows: the service host
// that the service control manager starts ("--service") and the session
// helper that the service starts in the console user's session
// ("--helper").
#pragma once

#include "agent/service/service_body.hpp"
#include "base/error.hpp"

namespace orlo {

#ifdef _WIN32
// Runs the process as the service "OrloRemote" until it stops. Fails with
// the dispatcher's error when the process was not started by the service
// control manager (for instance by hand). The program leaves `options` at
// their defaults.
Status RunService(const ServiceOptions& options = {});

// Runs the process as the session helper: the enrolled device on the
// server, with the session banner. Gives the process's exit code: 1 when
// the server link ended, 2 without a device configuration, 3 when the
// server does not know the device.
int RunHelper();
#endif

}  // namespace orlo
