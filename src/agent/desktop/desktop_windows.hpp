// Private to the Windows desktop (included only by *_windows.cpp): the
// system functions it calls, looked up by name on first use, and winDesktop
// with its worker and clipboard threads.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "agent/desktop/desktop.hpp"
#include "agent/desktop/request_queue.hpp"
#include "base/clock.hpp"
#include "base/signal.hpp"
#include "base/system_proc_windows.hpp"
#include "base/utf.hpp"
#include "base/win_handle.hpp"

namespace orlo {

namespace sys {
ORLO_SYSPROC(L"user32.dll", OpenInputDesktop);
ORLO_SYSPROC(L"user32.dll", SetThreadDesktop);
ORLO_SYSPROC(L"user32.dll", CloseDesktop);
ORLO_SYSPROC(L"user32.dll", GetThreadDesktop);
ORLO_SYSPROC(L"user32.dll", GetUserObjectInformationW);
ORLO_SYSPROC(L"user32.dll", SetProcessDpiAwarenessContext);
ORLO_SYSPROC(L"user32.dll", SetProcessDPIAware);
ORLO_SYSPROC(L"user32.dll", GetDC);
ORLO_SYSPROC(L"user32.dll", ReleaseDC);
ORLO_SYSPROC(L"user32.dll", EnumDisplayMonitors);
ORLO_SYSPROC(L"user32.dll", GetMonitorInfoW);
ORLO_SYSPROC(L"user32.dll", GetCursorInfo);
ORLO_SYSPROC(L"user32.dll", GetIconInfo);
ORLO_SYSPROC(L"user32.dll", DrawIconEx);
ORLO_SYSPROC(L"user32.dll", SendInput);
ORLO_SYSPROC(L"user32.dll", SetCursorPos);
ORLO_SYSPROC(L"user32.dll", MapVirtualKeyW);
ORLO_SYSPROC(L"user32.dll", VkKeyScanW);
ORLO_SYSPROC(L"user32.dll", CreateWindowExW);
ORLO_SYSPROC(L"user32.dll", DestroyWindow);
ORLO_SYSPROC(L"user32.dll", MsgWaitForMultipleObjectsEx);
ORLO_SYSPROC(L"user32.dll", PeekMessageW);
ORLO_SYSPROC(L"user32.dll", DispatchMessageW);
ORLO_SYSPROC(L"user32.dll", OpenClipboard);
ORLO_SYSPROC(L"user32.dll", CloseClipboard);
ORLO_SYSPROC(L"user32.dll", EmptyClipboard);
ORLO_SYSPROC(L"user32.dll", GetClipboardData);
ORLO_SYSPROC(L"user32.dll", SetClipboardData);
ORLO_SYSPROC(L"user32.dll", IsClipboardFormatAvailable);
ORLO_SYSPROC(L"user32.dll", RegisterClipboardFormatW);
ORLO_SYSPROC(L"user32.dll", GetClipboardSequenceNumber);
ORLO_SYSPROC(L"gdi32.dll", CreateCompatibleDC);
ORLO_SYSPROC(L"gdi32.dll", CreateDIBSection);
ORLO_SYSPROC(L"gdi32.dll", SelectObject);
ORLO_SYSPROC(L"gdi32.dll", DeleteDC);
ORLO_SYSPROC(L"gdi32.dll", DeleteObject);
ORLO_SYSPROC(L"gdi32.dll", BitBlt);
ORLO_SYSPROC(L"gdi32.dll", GdiFlush);
ORLO_SYSPROC(L"kernel32.dll", GetCurrentThreadId);
ORLO_SYSPROC(L"kernel32.dll", GlobalAlloc);
ORLO_SYSPROC(L"kernel32.dll", GlobalLock);
ORLO_SYSPROC(L"kernel32.dll", GlobalUnlock);
ORLO_SYSPROC(L"kernel32.dll", GlobalFree);
ORLO_SYSPROC(L"kernel32.dll", GlobalSize);
ORLO_SYSPROC(L"shell32.dll", DragQueryFileW);
}  // namespace sys

// Runs a release step on every way out of a scope.
template <class F>
class atExit {
public:
    explicit atExit(F f) : f_(std::move(f)) {}
    ~atExit() { f_(); }
    atExit(const atExit&) = delete;
    atExit& operator=(const atExit&) = delete;

private:
    F f_;
};

// A global memory block that is freed unless the system took it over.
class globalBlock {
public:
    globalBlock() = default;
    explicit globalBlock(HGLOBAL h) : h_(h) {}
    ~globalBlock() {
        if (h_ != nullptr) sys::GlobalFree(h_);
    }
    globalBlock(globalBlock&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    globalBlock& operator=(globalBlock&&) = delete;
    globalBlock(const globalBlock&) = delete;

    HGLOBAL get() const { return h_; }
    // The system owns the block from now on.
    void release() { h_ = nullptr; }

private:
    HGLOBAL h_ = nullptr;
};

// The name of a desktop ("Default", "Winlogon"); empty when it cannot be read.
std::string desktopName(HDESK desk);

// The system calls through which the worker reaches the desktop and injects
// input. Tests replace some of them to show what Wine cannot (secure
// desktops) and to see the exact records sent.
struct desktopCalls {
    std::function<HDESK()> openInputDesktop;
    std::function<BOOL(HDESK)> setThreadDesktop;
    std::function<BOOL(HDESK)> closeDesktop;
    std::function<std::string(HDESK)> desktopName;
    std::function<UINT(UINT count, INPUT* inputs)> sendInput;
    std::function<void(int x, int y)> setCursorPos;
    std::function<std::int16_t(char16_t)> vkKeyScan;
    std::function<void(std::chrono::milliseconds)> pause;

    static desktopCalls system();
};

// Applies per-monitor DPI awareness: version 2 where `v2` exists and
// succeeds, otherwise the system-wide awareness of `v1`.
void applyDPIAwareness(const std::function<BOOL(DPI_AWARENESS_CONTEXT)>& v2, const std::function<BOOL()>& v1);

// The thread that owns the hidden window through which a desktop opens the
// clipboard; the desktop worker must stay free of windows.
class clipboardThread : public std::enable_shared_from_this<clipboardThread> {
public:
    // Returns once the thread's window exists (or could not be made).
    static std::shared_ptr<clipboardThread> newClipboardThread();

    // Runs `request` on the clipboard thread; "geschlossen" once closed.
    Status do_(const std::function<Status()>& request);
    void close();

    HWND hwnd = nullptr;  // touched only on the clipboard thread

private:
    void loop();
    // Runs requests and answers the window's messages until quit.
    void serveAndPump();

    requestQueue reqs;  // also carries the quit signal
    // Set when a request is offered or quit is set, to wake the thread from
    // waiting for window messages.
    WinHandle wake{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
};

class winDesktop final : public Desktop, public std::enable_shared_from_this<winDesktop> {
public:
    winDesktop(Clock& clock, desktopCalls calls);
    // Starts the worker, then the clipboard thread, which is waited for.
    void start();

    Status Capture(const Monitor& m, Frame& f) override;
    Result<std::vector<std::string>> ClipboardFiles() override;
    std::uint32_t ClipboardSeq() override;
    void Close() override;
    Result<std::string> GetClipboard() override;
    Status Input(const InputEvent& ev, const Monitor& m) override;
    Result<std::vector<Monitor>> Monitors() override;
    bool SecureDesktop() override;
    Status SetClipboard(std::string_view text) override;
    Status SetClipboardFiles(const std::vector<std::string>& paths) override;
    Status TypeText(std::string_view text) override;

    // DIB sections made so far; lets tests see that the buffer is reused.
    int bitmapsMade() const { return bitmapsMade_.load(); }

private:
    Status do_(const std::function<Status()>& request);
    void loop();
    // Leaves the desktop the worker switched to and closes its handle.
    void releaseDesktop();
    void syncDesktop(bool force);
    void logOnce(const std::string& text);

    Status capture(const Monitor& m, Frame& f);
    Result<std::vector<Monitor>> monitors();
    Status ensureBitmap(HDC screen, int w, int h);
    void freeBitmap();
    void drawCursor(const Monitor& m);

    Status input(const InputEvent& ev, const Monitor& m);
    Status typeText(std::string_view text);
    Status sendInputs(std::vector<INPUT>& list);
    INPUT keyIn(WORD vk, bool up);
    static INPUT unicodeIn(WORD unit, bool up);

public:
    // True once Close has begun; typing stops at the next character then.
    bool closing() const { return reqs.quitting(); }

private:
    Clock& clock_;
    desktopCalls calls_;
    requestQueue reqs;  // also carries the quit signal
    // Fired when the worker has released its desktop and buffer, the last
    // thing it does with anything but its own reference; Close waits for it.
    OnceSignal workerDone;
    std::atomic<std::thread::id> workerId;

    // Worker thread only.
    HDESK hdesk = nullptr;
    // The desktop the worker started on (not to be closed); it goes back to
    // it before it closes `hdesk`, which the system refuses to close while a
    // thread is attached to it.
    HDESK startDesk = nullptr;
    std::string deskName;
    bool secure = false;
    std::string lastLog;
    std::optional<TimePoint> lastSync;
    HDC memDC = nullptr;
    HBITMAP bmp = nullptr;
    void* bits = nullptr;
    int bw = 0;
    int bh = 0;

    std::shared_ptr<clipboardThread> clip;
    std::atomic<int> bitmapsMade_{0};
};

}  // namespace orlo
