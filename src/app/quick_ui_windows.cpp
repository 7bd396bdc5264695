#include "agent/ui/quick_window.hpp"
#include "app/quick_ui.hpp"

namespace orlo {

// The quick-mode window. A window that could not be made still leaves quick
// mode running: the consent questions and notices are boxes of their own.
Result<QuickModeUI> makeQuickUI(std::function<void()> quit) {
    auto ui = NewQuickUI(std::move(quit));
    std::function<void()> close;
    if (ui->HasWindow()) close = [ui] { ui->Close(); };
    return QuickModeUI{ui, std::move(close)};
}

}  // namespace orlo
