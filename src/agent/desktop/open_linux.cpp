// The Linux desktop: the X server named by DISPLAY when one answers, the
// synthetic desktop otherwise (headless runs) and whenever ORLO_DESKTOP is
// "synthetic" (tests that rely on its computed picture).
#include <memory>
#include <mutex>

#include "agent/desktop/desktop.hpp"
#include "agent/desktop/desktop_x11.hpp"
#include "agent/desktop/synthetic_desktop.hpp"
#include "base/env.hpp"
#include "base/log.hpp"

namespace orlo {

// DPI awareness is a Windows notion; X11 and the synthetic desktop work in
// physical pixels already.
void SetDPIAware() {}

Result<std::shared_ptr<Desktop>> Open() {
    SetDPIAware();
    const auto display = getEnv("DISPLAY");
    if (getEnv("ORLO_DESKTOP").value_or("") != "synthetic" && display && !display->empty()) {
        auto desk = openX11Desktop(*display);
        if (desk) {
            static std::once_flag announced;
            std::call_once(announced, [&] { logf("Linux: X11-Desktop auf %s", *display); });
            return desk;
        }
        static std::once_flag failed;
        std::call_once(failed, [&] { logf("Linux: %v", desk.error()); });
    }
    static std::once_flag announced;
    std::call_once(announced, [] { logLine("Linux: synthetischer Desktop (keine native Anbindung)"); });
    return std::make_shared<SyntheticDesktop>();
}

}  // namespace orlo
