// The Windows desktop factory and the process's DPI awareness.
#include <mutex>

#include "agent/desktop/desktop_windows.hpp"

namespace orlo {

void applyDPIAwareness(const std::function<BOOL(DPI_AWARENESS_CONTEXT)>& v2, const std::function<BOOL()>& v1) {
    if (v2 && v2(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) return;
    if (v1) v1();
}

void SetDPIAware() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::function<BOOL(DPI_AWARENESS_CONTEXT)> v2;
        if (sys::SetProcessDpiAwarenessContext.get() != nullptr) {
            v2 = [](DPI_AWARENESS_CONTEXT c) { return sys::SetProcessDpiAwarenessContext(c); };
        }
        applyDPIAwareness(v2, [] { return sys::SetProcessDPIAware(); });
    });
}

Result<std::shared_ptr<Desktop>> Open() {
    SetDPIAware();
    auto desktop = std::make_shared<winDesktop>(systemClock(), desktopCalls::system());
    desktop->start();
    // The threads keep the desktop alive until they end; the callers' last
    // reference closes it.
    struct closer {
        std::shared_ptr<winDesktop> desktop;
        void operator()(Desktop*) {
            desktop->Close();
            desktop.reset();
        }
    };
    return std::shared_ptr<Desktop>(desktop.get(), closer{desktop});
}

}  // namespace orlo
