// The body of the service: it keeps one session helper running in the
// console session, relays Ctrl+Alt+Del for it, and looks for updates, until
// the service control manager stops it or an update has been installed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "agent/service/helper_system.hpp"
#include "agent/service/relay_stop.hpp"
#include "agent/service/restart_policy.hpp"
#include "agent/service/service_controls.hpp"
#include "agent/service/service_status.hpp"
#include "base/build_version.hpp"
#include "base/clock.hpp"
#include "base/context.hpp"

namespace orlo {

inline constexpr const char* ServiceName = "OrloRemote";
inline constexpr Duration SupervisionPeriod = std::chrono::seconds(2);
inline constexpr Duration FirstUpdateCheck = std::chrono::seconds(120);
inline constexpr Duration LaterUpdateChecks = std::chrono::hours(6);
inline constexpr Duration UnknownDevicePause = std::chrono::minutes(10);

// What the installed program leaves at its defaults. A test of the whole
// service changes them to see an update within seconds, between two builds
// of one commit (which carry the same version), where the service manager
// keeps no failure actions (Wine).
struct ServiceOptions {
    // The version the service logs at its start and compares with the
    // server's.
    std::string version = std::string(BuildVersion);
    Duration firstUpdateCheck = FirstUpdateCheck;
    // Whether the service comes back after stopping with an error code;
    // asked before an update is downloaded.
    std::function<bool()> restartsAfterUpdate = serviceRestartsAfterFailure;
};

// Looks for a newer executable and puts it in place; true once one is.
// Ending `ctx` ends its downloads.
bool checkUpdate(const Context& ctx, const ServiceOptions& options);

// The supervision state, owned by the one thread that runs Execute.
struct handler {
    helperSystem& sys;
    Clock& clock;
    // Starts the Ctrl+Alt+Del relay; empty: none runs.
    std::function<relayStop()> startRelay;
    // The update check; empty: checkUpdate with `options`.
    std::function<bool(const Context&)> updateCheck;
    ServiceOptions options;

    sysHandle job = 0;
    sysHandle helper = 0;
    std::uint32_t helperSID = 0;
    TimePoint pausedTil{};

    // Runs the service until a stop or shutdown request (exit code 0) or an
    // installed update (exit code 1), reporting every status change. The
    // flag is always false. The stopped status is the caller's to report.
    std::pair<bool, std::uint32_t> Execute(const std::vector<std::string>& arguments, serviceControls& requests,
                                           const svc::StatusReport& report);

    // Whether the helper still runs; an ended one is logged, closed and
    // forgotten, and exit code 3 pauses starts for 10 minutes.
    bool helperRunning();
    // Ends the running helper at once.
    void killHelper();
    // One supervision step: a helper in the console session unless paused.
    void ensureHelper();
};

}  // namespace orlo
