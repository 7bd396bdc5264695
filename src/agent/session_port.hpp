// What a session offers the components that serve its data channels (the
// screen stream, the share reception, the file transfer): the control
// channel, the desktop, the shown monitor, the clock, the session's end and
// its task group. The components own their state and reach the session
// through nothing else; tests give them a fake.
#pragma once

#include <functional>
#include <string>

#include "agent/desktop/desktop.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/signal.hpp"
#include "protocol/control_fields.hpp"

namespace orlo {

class SessionPort {
public:
    virtual ~SessionPort() = default;

    // Writes one control message if the control channel is open; otherwise
    // the message is dropped. A send error (a message too large for the
    // channel among them) is logged and given back, so a caller can tell the
    // technician in a smaller message.
    virtual Status sendControl(const ControlFields& value) = 0;
    // The hello message, sent again when the shown monitor changed.
    virtual void sendHello() = 0;

    // The customer's desktop; it outlives the session.
    virtual Desktop& desktop() = 0;
    // A copy of the monitor the technician sees, for capture and input.
    virtual Monitor currentMonitor() const = 0;
    // Runs `write`, the agent's own write to the clipboard, so that the
    // clipboard watch never sends that change back to the technician; gives
    // what `write` gave.
    virtual Status writeClipboard(const std::function<Status()>& write) = 0;

    // The clock of pauses, timings and time stamps.
    virtual Clock& clock() = 0;
    // Waits `d` on that clock; false when the session was closed before or
    // meanwhile.
    virtual bool pause(Duration d) = 0;
    // Fires when the session is closed.
    virtual const OnceSignal& Done() const = 0;
    // Ends the session; only the first call acts, from any thread.
    virtual void Close(const std::string& reason) = 0;
    // Runs `task` on a thread of its own that the session joins before it
    // is destroyed; nothing runs once the session has closed.
    virtual void spawn(std::function<void()> task) = 0;
};

}  // namespace orlo
