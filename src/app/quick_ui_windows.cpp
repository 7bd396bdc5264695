#include <windows.h>

#include "agent/ui/banner_ui.hpp"
#include "agent/ui/quick_window.hpp"
#include "app/interrupt.hpp"
#include "app/quick_ui.hpp"

namespace orlo {

// The quick-mode window. A window that could not be made still leaves quick
// mode running: the consent questions and notices are boxes of their own.
Result<QuickModeUI> makeQuickUI(std::function<void()> quit) {
    auto ui = NewQuickUI(std::move(quit));
    std::function<void()> close;
    if (ui->hasWindow()) close = [ui] { ui->Close(); };
    return QuickModeUI{ui, std::move(close)};
}

}  // namespace orlo

namespace orlo {

// The device test shows the session banner; Ctrl+C in the console it was
// started from ends it. The program has no console of its own, so it joins
// the one of the program that started it, if any; without one it ends only
// when its process is ended.
Result<QuickModeUI> makeDeviceUI(std::function<void()> quit) {
    AttachConsole(ATTACH_PARENT_PROCESS);
    auto ui = std::make_shared<BannerUI>();
    auto watch = InterruptWatch::start(std::move(quit));
    if (!watch) return fail(wrap("Strg+C überwachen", watch.error()));
    std::shared_ptr<InterruptWatch> interrupts = std::move(*watch);
    return QuickModeUI{ui, [interrupts]() mutable { interrupts.reset(); }};
}

}  // namespace orlo
