#include "app/quick_ui.hpp"

namespace orlo {

// The quick-mode window is not part of this build yet; quick mode reports
// that instead of running without a way for the customer to end it.
Result<QuickModeUI> makeQuickUI(std::function<void()> /*quit*/) {
    return fail(std::string("Das Fenster des Schnellmodus ist in diesem Build noch nicht enthalten"));
}

}  // namespace orlo
