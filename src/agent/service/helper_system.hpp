// The system calls through which the service supervises its session helper:
// the console session, the job object, and starting, watching and ending the
// helper process. The Windows implementation makes the real calls; tests put
// a scripted system in its place.
#pragma once

#include <cstdint>
#include <memory>

#include "base/error.hpp"

namespace orlo {

// A process or job handle as a number; 0 is none.
using sysHandle = std::uintptr_t;

// WTSGetActiveConsoleSessionId when no session is attached to the console.
inline constexpr std::uint32_t NoConsoleSession = 0xFFFFFFFF;

// Exit codes of the session helper.
inline constexpr std::uint32_t HelperExitLinkEnded = 1;     // Run ended otherwise
inline constexpr std::uint32_t HelperExitNoConfig = 2;      // no device configuration
inline constexpr std::uint32_t HelperExitUnknownDevice = 3; // ErrUnknownDevice

class helperSystem {
public:
    virtual ~helperSystem() = default;

    // The session that owns the physical console, or NoConsoleSession.
    virtual std::uint32_t activeConsoleSession() = 0;
    // A job whose processes end when its last handle closes; 0 when none
    // could be made (logged).
    virtual sysHandle createKillOnCloseJob() = 0;
    // Starts the helper in session `session`, inside `job` when there is one,
    // before it runs a single instruction; gives its process handle.
    virtual Result<sysHandle> startHelper(std::uint32_t session, sysHandle job) = 0;
    // True while the process runs.
    virtual bool running(sysHandle process) = 0;
    virtual std::uint32_t exitCode(sysHandle process) = 0;
    // Ends the process with exit code 0 and waits a short while for its end.
    virtual void terminate(sysHandle process) = 0;
    virtual void close(sysHandle handle) = 0;
};

#ifdef _WIN32
// The real calls: the helper is this executable with " --helper", started
// under a copy of the service's own token moved into the session.
std::unique_ptr<helperSystem> windowsHelperSystem();
#endif

}  // namespace orlo
