// Linux has no native desktop binding yet: every session gets a synthetic
// desktop, which keeps the agent runnable headless and in tests.
#include <memory>
#include <mutex>

#include "agent/desktop/desktop.hpp"
#include "agent/desktop/synthetic_desktop.hpp"
#include "base/log.hpp"

namespace orlo {

// DPI awareness is a Windows notion; X11 and the synthetic desktop work in
// physical pixels already.
void SetDPIAware() {}

Result<std::shared_ptr<Desktop>> Open() {
    SetDPIAware();
    static std::once_flag announced;
    std::call_once(announced, [] { logLine("Linux: synthetischer Desktop (keine native Anbindung)"); });
    return std::make_shared<SyntheticDesktop>();
}

}  // namespace orlo
