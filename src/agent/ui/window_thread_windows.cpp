#include "agent/ui/window_thread.hpp"

#include <memory>
#include <thread>

#include "agent/ui/win_api.hpp"

namespace orlo::winui {

void startWindowThread(std::function<void(OnceSignal& ready)> body, OnceSignal& done) {
    // Shared with the thread: fire() may still run when the waiter wakes.
    auto ready = std::make_shared<OnceSignal>();
    // The window lives as long as its thread; destroy() waits for `done`.
    std::thread([body = std::move(body), ready, &done] {
        body(*ready);
        // A body that ended without a window has not fired `ready`: the
        // caller then finds `done` already set.
        done.fire();
        ready->fire();
    }).detach();
    ready->wait();
}

void runMessageLoop() {
    MSG m;
    for (;;) {
        const int got = static_cast<int>(api::GetMessageW(&m, nullptr, 0, 0));
        if (got == 0 || got == -1) return;
        api::TranslateMessage(&m);
        api::DispatchMessageW(&m);
    }
}

HICON appIcon(HINSTANCE module) {
    HICON icon = api::LoadIconW(module, L"APP");
    if (icon == nullptr) icon = api::LoadIconW(nullptr, IDI_APPLICATION);
    return icon;
}

}  // namespace orlo::winui
