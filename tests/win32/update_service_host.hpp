// update_service_host.exe: OrloSupport.exe for the self-update test, whose
// service runs the program's own service body and update check, except that
// it believes it runs `updateHostVersion` (both builds of one commit carry
// the same version), checks after `updateHostFirstCheck` instead of two
// minutes, and takes the service manager's restart for granted, since Wine
// keeps no failure actions (the test restarts the service in their stead).
// Every other command line goes to the program's entry.
#pragma once

#include <chrono>
#include <string_view>

namespace orlo::test {

inline constexpr std::string_view updateHostVersion = "0000000-0";
inline constexpr std::chrono::seconds updateHostFirstCheck{2};

}  // namespace orlo::test
