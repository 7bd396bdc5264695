// The desktop worker: one system thread that runs every screen and input
// request, attached before each to the desktop that currently receives input
// (the user's "Default" desktop, or a secure desktop such as a consent
// prompt or the logon screen).
#include <system_error>
#include <thread>

#include "agent/desktop/desktop_windows.hpp"
#include "base/precise_sleep.hpp"
#include "base/win_error.hpp"
#include "base/format.hpp"
#include "base/log.hpp"

namespace orlo {
namespace {

// A stream of mouse moves opens the input desktop at most this often.
constexpr auto syncInterval = std::chrono::milliseconds(100);

bool equalFoldAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

std::string desktopName(HDESK desk) {
    wchar_t name[128] = {};
    DWORD needed = 0;
    if (!sys::GetUserObjectInformationW(desk, UOI_NAME, name, static_cast<DWORD>(sizeof(name)), &needed)) return {};
    return fromWide(name, wcsnlen(name, 128));
}

desktopCalls desktopCalls::system() {
    return desktopCalls{
        .openInputDesktop = [] { return sys::OpenInputDesktop(0, FALSE, MAXIMUM_ALLOWED); },
        .setThreadDesktop = [](HDESK d) { return sys::SetThreadDesktop(d); },
        .closeDesktop = [](HDESK d) { return sys::CloseDesktop(d); },
        .desktopName = [](HDESK d) { return orlo::desktopName(d); },
        .sendInput = [](UINT n, INPUT* in) { return sys::SendInput(n, in, static_cast<int>(sizeof(INPUT))); },
        .setCursorPos = [](int x, int y) { sys::SetCursorPos(x, y); },
        .vkKeyScan = [](char16_t c) { return static_cast<std::int16_t>(sys::VkKeyScanW(static_cast<WCHAR>(c))); },
        .pause = [](std::chrono::milliseconds d) { preciseSleep(d); },
    };
}

winDesktop::winDesktop(Clock& clock, desktopCalls calls) : clock_(clock), calls_(std::move(calls)) {}

void winDesktop::start() {
    try {
        std::thread([self = shared_from_this()] { self->loop(); }).detach();
    } catch (const std::system_error& e) {
        logf("Desktop-Worker nicht gestartet: %s", e.what());
        reqs.quit();
        workerDone.fire();
    }
    clip = clipboardThread::newClipboardThread();
}

Status winDesktop::do_(const std::function<Status()>& request) {
    Status result;
    if (!reqs.submit([&] { result = request(); })) return fail(std::string(desktopmsg::Closed));
    return result;
}

void winDesktop::loop() {
    // SetThreadDesktop attaches the calling system thread, so every request
    // runs here; this thread never makes a window or a hook, or the system
    // would refuse the switch.
    workerId = std::this_thread::get_id();
    startDesk = sys::GetThreadDesktop(sys::GetCurrentThreadId());
    if (startDesk != nullptr) deskName = calls_.desktopName(startDesk);
    logf("Desktop-Worker gestartet auf Desktop %q", deskName);
    while (reqs.serveOne()) {
    }
    freeBitmap();
    releaseDesktop();
    workerDone.fire();
}

void winDesktop::releaseDesktop() {
    if (hdesk == nullptr) return;
    if (startDesk != nullptr && !calls_.setThreadDesktop(startDesk)) {
        logLine(lastWinError("SetThreadDesktop").message());
    }
    if (!calls_.closeDesktop(hdesk)) logLine(lastWinError("CloseDesktop").message());
    hdesk = nullptr;
}

void winDesktop::syncDesktop(bool force) {
    const TimePoint now = clock_.now();
    if (!force && lastSync && now - *lastSync < syncInterval) return;
    lastSync = now;

    HDESK input = calls_.openInputDesktop();
    if (input == nullptr) {
        logOnce("Desktop nicht zugänglich: " + lastWinError("OpenInputDesktop").message());
        secure = true;
        return;
    }
    std::string name = calls_.desktopName(input);
    if (name == deskName) {
        calls_.closeDesktop(input);
        secure = false;
        return;
    }
    if (calls_.setThreadDesktop(input)) {
        logf("Desktop gewechselt: %q -> %q", deskName, name);
        if (hdesk != nullptr) calls_.closeDesktop(hdesk);
        hdesk = input;
        deskName = std::move(name);
        secure = false;
        // The next capture builds its buffer on the new desktop.
        freeBitmap();
        return;
    }
    const DWORD code = GetLastError();
    calls_.closeDesktop(input);
    logOnce("Desktop nicht zugänglich: " + winError(format("SetThreadDesktop(%q)", name), code).message());
    secure = true;
}

void winDesktop::logOnce(const std::string& text) {
    if (text == lastLog) return;
    logLine(text);
    lastLog = text;
}

bool winDesktop::SecureDesktop() {
    bool answer = false;
    (void)do_([&]() -> Status {
        syncDesktop(true);
        answer = secure || (!deskName.empty() && !equalFoldAscii(deskName, "Default"));
        return {};
    });
    return answer;
}

void winDesktop::Close() {
    reqs.quit();
    if (clip) clip->close();
    // Once Close returns, the worker calls nothing of its owner's any more
    // (a request it had taken has run to its end).
    if (workerId.load() != std::this_thread::get_id()) workerDone.wait();
}

}  // namespace orlo
