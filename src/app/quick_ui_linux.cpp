#include <unistd.h>

#include <iostream>

#include "agent/ui/fd_line_input.hpp"
#include "agent/ui/terminal_ui.hpp"
#include "app/interrupt.hpp"
#include "app/quick_ui.hpp"

namespace orlo {

Result<QuickModeUI> makeQuickUI(std::function<void()> quit) {
    auto ui = std::make_shared<TerminalUI>(fdLineInput(STDIN_FILENO), std::cout, ::isatty(STDIN_FILENO) == 1);
    // Ctrl+C and SIGTERM are the terminal's close box. The end of standard
    // input is not: the agent may run in the background with it closed.
    auto watch = InterruptWatch::start(std::move(quit));
    if (!watch) {
        ui->Close();
        return fail(wrap("Strg+C überwachen", watch.error()));
    }
    std::shared_ptr<InterruptWatch> interrupts = std::move(*watch);
    return QuickModeUI{ui, [ui, interrupts]() mutable {
                           // A second Ctrl+C while closing ends the process the usual way.
                           interrupts.reset();
                           ui->Close();
                       }};
}

}  // namespace orlo

namespace orlo {

// The device test on Linux uses the terminal UI too; Ctrl+C ends it.
Result<QuickModeUI> makeDeviceUI(std::function<void()> quit) { return makeQuickUI(std::move(quit)); }

}  // namespace orlo
