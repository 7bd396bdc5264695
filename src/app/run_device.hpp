// The device test: the computer connects to the server as its enrolled
// device, without the service, until an interrupt (Ctrl+C) ends it. A token
// enrols it afresh first.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "agent/desktop/desktop.hpp"
#include "agent/link/client.hpp"
#include "app/quick_ui.hpp"

namespace orlo {

// The pieces the device test runs with: the real ones by default, stand-ins
// in tests.
struct DeviceTestParts {
    std::string server;
    std::string token;
    // The interface while connected; `quit` ends the test as an interrupt
    // does (on Windows the session banner, on Linux the terminal UI).
    std::function<Result<QuickModeUI>(std::function<void()> quit)> makeUI = makeDeviceUI;
    std::function<Result<std::shared_ptr<Desktop>>()> newDesktop = Open;
    // Empty: the real connection to the server.
    DialFunc dialer;
};

// Exit codes: 0 ended by an interrupt, 1 enrolment, saving or the
// connection ended with an error, 2 no enrolment found and no token given.
int runDeviceTestWith(DeviceTestParts parts);

}  // namespace orlo
