// The quick mode's user interface as the entry holds it. On Windows it is the
// quick-mode window, on Linux the terminal UI; the entry knows neither.
#pragma once

#include <functional>
#include <memory>

#include "agent/ui.hpp"
#include "base/error.hpp"

namespace orlo {

struct QuickModeUI {
    // What the client drives.
    std::shared_ptr<UI> ui;
    // Closes the interface once the program ends and returns when it is gone;
    // empty when there is nothing to close (a window that could not be made).
    std::function<void()> close;
};

// Makes the interface. `quit` ends quick mode: the window's close box and its
// "Beenden" button call it, on Linux SIGINT and SIGTERM. It may be called
// from any thread and more than once.
Result<QuickModeUI> makeQuickUI(std::function<void()> quit);

// The interface of the device test: the session banner on Windows (no
// window until a technician connects; `quit` is not used), the terminal UI
// with Ctrl+C as `quit` on Linux.
Result<QuickModeUI> makeDeviceUI(std::function<void()> quit);

}  // namespace orlo
