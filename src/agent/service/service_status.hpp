// What the service reports to the service control manager and the control
// requests it gets from it, with the values of the Windows headers, so the
// service body can be built and tested on every system.
#pragma once

#include <cstdint>
#include <functional>

namespace orlo::svc {

// dwCurrentState
inline constexpr std::uint32_t Stopped = 1;       // SERVICE_STOPPED
inline constexpr std::uint32_t StartPending = 2;  // SERVICE_START_PENDING
inline constexpr std::uint32_t StopPending = 3;   // SERVICE_STOP_PENDING
inline constexpr std::uint32_t Running = 4;       // SERVICE_RUNNING

// dwControlsAccepted
inline constexpr std::uint32_t AcceptStop = 0x1;      // SERVICE_ACCEPT_STOP
inline constexpr std::uint32_t AcceptShutdown = 0x4;  // SERVICE_ACCEPT_SHUTDOWN

// Control requests
inline constexpr std::uint32_t ControlStop = 1;         // SERVICE_CONTROL_STOP
inline constexpr std::uint32_t ControlInterrogate = 4;  // SERVICE_CONTROL_INTERROGATE
inline constexpr std::uint32_t ControlShutdown = 5;     // SERVICE_CONTROL_SHUTDOWN

struct Status {
    std::uint32_t state = 0;
    std::uint32_t accepts = 0;

    bool operator==(const Status&) const = default;
};

// Hands one status to the service control manager.
using StatusReport = std::function<void(const Status&)>;

}  // namespace orlo::svc
