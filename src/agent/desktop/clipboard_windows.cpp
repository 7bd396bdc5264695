// Clipboard access. The clipboard must be opened by a window, and the
// desktop worker must stay free of windows, so a thread of its own owns a
// hidden message-only window and runs every clipboard request.
#include <cstring>
#include <system_error>
#include <thread>

#include "agent/desktop/desktop_windows.hpp"
#include "agent/desktop/drop_files.hpp"
#include "base/log.hpp"
#include "base/precise_sleep.hpp"
#include "base/utf.hpp"
#include "base/win_error.hpp"

namespace orlo {
namespace {

// Another program may hold the clipboard open for a moment.
constexpr int openAttempts = 10;
constexpr auto openRetryPause = std::chrono::milliseconds(20);

Status openClipboard(HWND window) {
    for (int i = 0; i < openAttempts; ++i) {
        if (sys::OpenClipboard(window)) return {};
        preciseSleep(openRetryPause);
    }
    return fail("Zwischenablage ist belegt");
}

Result<globalBlock> globalBytes(const void* data, std::size_t size) {
    globalBlock block(sys::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size));
    if (block.get() == nullptr) return fail("GlobalAlloc fehlgeschlagen");
    void* p = sys::GlobalLock(block.get());
    if (p == nullptr) return fail("GlobalLock fehlgeschlagen");
    std::memcpy(p, data, size);
    sys::GlobalUnlock(block.get());
    return block;
}

}  // namespace

std::shared_ptr<clipboardThread> clipboardThread::newClipboardThread() {
    auto t = std::make_shared<clipboardThread>();
    try {
        std::thread([t] { t->loop(); }).detach();
    } catch (const std::system_error& e) {
        logf("Zwischenablage-Thread nicht gestartet: %s", e.what());
        t->reqs.quit();
        return t;
    }
    // The first request is the ready signal: it runs once the window exists.
    (void)t->do_([]() -> Status { return {}; });
    return t;
}

void clipboardThread::loop() {
    hwnd = sys::CreateWindowExW(0, L"STATIC", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (wake) {
        serveAndPump();
    } else {
        logLine(lastWinError("CreateEventW").message());
        while (reqs.serveOne()) {
        }
    }
    if (hwnd != nullptr) sys::DestroyWindow(hwnd);
}

// Once the window has written the clipboard it owns it, and a program that
// empties or reads the clipboard sends it a message (WM_DESTROYCLIPBOARD
// among them) and waits for the answer; unanswered, that program hangs until
// the system gives up on the window.
void clipboardThread::serveAndPump() {
    reqs.onOffer([event = wake.get()] { SetEvent(event); });
    while (!reqs.quitting()) {
        MSG msg;
        while (sys::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) sys::DispatchMessageW(&msg);
        if (reqs.serveReady()) continue;
        HANDLE event = wake.get();
        if (sys::MsgWaitForMultipleObjectsEx(1, &event, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE) == WAIT_FAILED) {
            logLine(lastWinError("MsgWaitForMultipleObjectsEx").message());
            while (reqs.serveOne()) {
            }
        }
    }
}

Status clipboardThread::do_(const std::function<Status()>& request) {
    Status result;
    if (!reqs.submit([&] { result = request(); })) return fail(std::string(desktopmsg::ClipboardClosed));
    return result;
}

void clipboardThread::close() { reqs.quit(); }

std::uint32_t winDesktop::ClipboardSeq() { return sys::GetClipboardSequenceNumber(); }

Result<std::string> winDesktop::GetClipboard() {
    std::string text;
    Status st = clip->do_([&]() -> Status {
        if (Status o = openClipboard(clip->hwnd); !o) return o;
        atExit closeIt([] { sys::CloseClipboard(); });
        HANDLE data = sys::GetClipboardData(CF_UNICODETEXT);
        if (data == nullptr) return {};
        const auto* units = static_cast<const wchar_t*>(sys::GlobalLock(data));
        if (units == nullptr) return fail("GlobalLock fehlgeschlagen");
        // Bounded by the block's size in case its text lacks the closing NUL.
        text = fromWide(units, wcsnlen(units, sys::GlobalSize(data) / sizeof(wchar_t)));
        sys::GlobalUnlock(data);
        return {};
    });
    if (!st) return std::unexpected(st.error());
    return text;
}

Status winDesktop::SetClipboard(std::string_view text) {
    return clip->do_([&]() -> Status {
        auto units = toUtf16(text);
        if (!units) return std::unexpected(units.error());
        const std::size_t size = 2 * (units->size() + 1);
        globalBlock block(sys::GlobalAlloc(GMEM_MOVEABLE, size));
        if (block.get() == nullptr) return fail("GlobalAlloc fehlgeschlagen");
        void* p = sys::GlobalLock(block.get());
        if (p == nullptr) return fail("GlobalLock fehlgeschlagen");
        std::memcpy(p, units->c_str(), size);
        sys::GlobalUnlock(block.get());

        if (Status o = openClipboard(clip->hwnd); !o) return o;
        atExit closeIt([] { sys::CloseClipboard(); });
        sys::EmptyClipboard();
        if (sys::SetClipboardData(CF_UNICODETEXT, block.get()) == nullptr) return fail("SetClipboardData fehlgeschlagen");
        block.release();
        return {};
    });
}

Result<std::vector<std::string>> winDesktop::ClipboardFiles() {
    std::vector<std::string> paths;
    Status st = clip->do_([&]() -> Status {
        if (!sys::IsClipboardFormatAvailable(CF_HDROP)) return {};
        if (Status o = openClipboard(clip->hwnd); !o) return o;
        atExit closeIt([] { sys::CloseClipboard(); });
        auto drop = static_cast<HDROP>(sys::GetClipboardData(CF_HDROP));
        if (drop == nullptr) return {};
        const UINT n = sys::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
        for (UINT i = 0; i < n; ++i) {
            const UINT length = sys::DragQueryFileW(drop, i, nullptr, 0);
            std::wstring name(length + 1, L'\0');
            sys::DragQueryFileW(drop, i, name.data(), length + 1);
            paths.push_back(fromWide(name.c_str()));
        }
        return {};
    });
    if (!st) return std::unexpected(st.error());
    return paths;
}

Status winDesktop::SetClipboardFiles(const std::vector<std::string>& paths) {
    if (paths.empty()) return fail(std::string(desktopmsg::NoFiles));
    auto list = dropFilesBlock(paths);
    if (!list) return std::unexpected(list.error());
    // DROPEFFECT_COPY: the program that pastes copies the files, never moves them.
    const std::uint8_t effectValue[4] = {1, 0, 0, 0};

    return clip->do_([&]() -> Status {
        auto block = globalBytes(list->data(), list->size());
        if (!block) return std::unexpected(block.error());
        auto effect = globalBytes(effectValue, sizeof(effectValue));
        if (!effect) return std::unexpected(effect.error());
        if (Status o = openClipboard(clip->hwnd); !o) return o;
        atExit closeIt([] { sys::CloseClipboard(); });
        sys::EmptyClipboard();
        if (sys::SetClipboardData(CF_HDROP, block->get()) == nullptr) return fail("SetClipboardData (Dateien) fehlgeschlagen");
        block->release();
        // Without the drop effect the list still pastes, as a move or copy
        // at the target's choice; no reason to fail.
        if (UINT format = sys::RegisterClipboardFormatW(L"Preferred DropEffect"); format != 0) {
            if (sys::SetClipboardData(format, effect->get()) != nullptr) effect->release();
        }
        return {};
    });
}

}  // namespace orlo
