// Ctrl+C and Ctrl+Break of the console the program was started from. The
// system calls the handler on a thread of its own for each event.
#include <windows.h>

#include <atomic>
#include <mutex>

#include "app/interrupt.hpp"
#include "base/format.hpp"
#include "base/win_error.hpp"

namespace orlo {

namespace {

std::mutex watchMu;
std::function<void()>* current = nullptr;  // guarded by watchMu
std::atomic<bool> watching{false};

BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    std::lock_guard lock(watchMu);
    if (current == nullptr) return FALSE;
    (*current)();
    return TRUE;
}

}  // namespace

Result<std::unique_ptr<InterruptWatch>> InterruptWatch::start(std::function<void()> onInterrupt) {
    if (watching.exchange(true)) return fail(std::string("Es läuft bereits eine Überwachung von Strg+C"));
    std::unique_ptr<InterruptWatch> watch(new InterruptWatch(std::move(onInterrupt)));
    {
        std::lock_guard lock(watchMu);
        current = &watch->onInterrupt_;
    }
    if (!SetConsoleCtrlHandler(onConsoleEvent, TRUE)) {
        Error cause = lastWinError("SetConsoleCtrlHandler");
        std::lock_guard lock(watchMu);
        current = nullptr;
        watching = false;
        return fail(cause);
    }
    return watch;
}

InterruptWatch::InterruptWatch(std::function<void()> onInterrupt) : onInterrupt_(std::move(onInterrupt)) {}

InterruptWatch::~InterruptWatch() {
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    // Waits for a running callback: it holds the lock.
    std::lock_guard lock(watchMu);
    current = nullptr;
    watching = false;
}

}  // namespace orlo
