// Private to the agent's windows (included only by *_windows.cpp): what every
// window shares, the toolkit's and the share viewer's alike. Each window
// lives on a thread of its own, with its own message loop.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "base/signal.hpp"

namespace orlo::winui {

// Window handle -> the record of that window, so that a window procedure
// finds it; one per kind of window.
template <class T>
class HwndRegistry {
public:
    // Never destroyed: window threads may still run while the process exits.
    static HwndRegistry& shared() {
        static auto* registry = new HwndRegistry;
        return *registry;
    }

    void add(HWND hwnd, std::shared_ptr<T> record) {
        std::lock_guard lock(mu_);
        records_[hwnd] = std::move(record);
    }
    void remove(HWND hwnd) {
        std::lock_guard lock(mu_);
        records_.erase(hwnd);
    }
    // Null for a window not (or no longer) added.
    std::shared_ptr<T> find(HWND hwnd) const {
        std::lock_guard lock(mu_);
        auto it = records_.find(hwnd);
        return it == records_.end() ? nullptr : it->second;
    }

private:
    mutable std::mutex mu_;
    std::map<HWND, std::shared_ptr<T>> records_;
};

// Starts a window's thread. `body` makes the window; once it exists, `body`
// fires `ready` and runs the message loop; when it cannot be made, `body`
// just returns. Returns after `ready` fired or the thread ended, so a failed
// creation returns with `done` already set. `done` fires when the thread
// ends, before `body` is released: whoever owns `done` stays alive as long as
// `body` holds it.
void startWindowThread(std::function<void(OnceSignal& ready)> body, OnceSignal& done);

// Dispatches the thread's messages until WM_QUIT (or a failed GetMessageW).
void runMessageLoop();

// The program's icon "APP", or the standard application icon without one.
HICON appIcon(HINSTANCE module);

}  // namespace orlo::winui
