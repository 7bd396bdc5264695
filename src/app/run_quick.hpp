// Quick mode: connect to the support server, show the support code, admit
// technicians with the customer's consent, and end when the customer closes
// the window (on Linux: Ctrl+C or SIGTERM).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "agent/link/client.hpp"
#include "agent/desktop/desktop.hpp"
#include "app/quick_ui.hpp"

namespace orlo {

// The pieces quick mode runs with: the real ones by default, stand-ins in
// tests.
struct QuickParts {
    std::string server;
    std::function<Result<QuickModeUI>(std::function<void()> quit)> makeUI = makeQuickUI;
    std::function<Result<std::shared_ptr<Desktop>>()> newDesktop = Open;
    // Empty: the real connection to the server.
    DialFunc dialer;
};

// Runs quick mode after its log file is set up: DPI awareness, the user
// interface, the computer's description and the client, until the interface
// quits. Gives 0, or 1 when the interface cannot be made.
int runQuickWith(QuickParts parts);

// Keeps `client` until the process ends: running sessions call back into
// it, and they end with the process rather than one by one.
void keepUntilExit(std::shared_ptr<Client> client);

// Creates "OrloSupport.log" afresh in the user's temporary folder for every
// later log line (standard error when that fails).
void openQuickLog();

}  // namespace orlo
