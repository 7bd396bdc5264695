// Monitors and screen capture on the desktop worker. The capture keeps its
// memory context and DIB section from one frame to the next and copies the
// pixels into the caller's Frame with one block copy: the DIB's top-down
// 32-bit layout already is the Frame's blue, green, red, unused order.
#include <cstring>
#include <mutex>

#include "agent/desktop/desktop_windows.hpp"
#include "base/win_error.hpp"
#include "base/format.hpp"

namespace orlo {
namespace {

static_assert(sizeof(MONITORINFOEXW) == 104);
static_assert(sizeof(CURSORINFO) == 24);

// EnumDisplayMonitors reports to a callback that is the same for the whole
// process; the lock keeps the desktops of concurrent sessions from mixing
// their lists.
std::mutex enumMu;
std::vector<Monitor> enumList;

BOOL CALLBACK enumMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM) {
    MONITORINFOEXW info{};
    info.cbSize = sizeof(info);
    if (!sys::GetMonitorInfoW(monitor, reinterpret_cast<MONITORINFO*>(&info))) return TRUE;
    const RECT& r = info.rcMonitor;
    enumList.push_back(Monitor{
        .Index = 0,
        .Name = fromWide(info.szDevice, wcsnlen(info.szDevice, std::size(info.szDevice))),
        .X = r.left,
        .Y = r.top,
        .W = static_cast<std::int64_t>(r.right) - r.left,
        .H = static_cast<std::int64_t>(r.bottom) - r.top,
        .Primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0,
    });
    return TRUE;
}

}  // namespace

Result<std::vector<Monitor>> winDesktop::Monitors() {
    Result<std::vector<Monitor>> result;
    Status st = do_([&]() -> Status {
        result = monitors();
        return {};
    });
    if (!st) return std::unexpected(st.error());
    if (result && result->empty()) return fail(std::string(desktopmsg::NoMonitor));
    return result;
}

Result<std::vector<Monitor>> winDesktop::monitors() {
    // Listing works on any desktop; the check only keeps the attachment fresh.
    syncDesktop(true);
    std::lock_guard lock(enumMu);
    enumList.clear();
    if (!sys::EnumDisplayMonitors(nullptr, nullptr, enumMonitor, 0)) {
        return fail(errorf("EnumDisplayMonitors: %v", winErrorText(GetLastError())));
    }
    return MonitorsSorted(std::move(enumList));
}

Status winDesktop::Capture(const Monitor& m, Frame& f) {
    return do_([&] { return capture(m, f); });
}

Status winDesktop::capture(const Monitor& m, Frame& f) {
    syncDesktop(true);
    if (secure) return fail(ErrSecureDesktop);
    if (m.W <= 0 || m.H <= 0) return fail(std::string(desktopmsg::InvalidMonitor));

    HDC screen = sys::GetDC(nullptr);
    if (screen == nullptr) {
        // A screen that cannot be read is treated like a secure desktop: the
        // stream waits and retries.
        logOnce(lastWinError("GetDC").message());
        return fail(ErrSecureDesktop);
    }
    atExit release([screen] { sys::ReleaseDC(nullptr, screen); });

    const int w = static_cast<int>(m.W);
    const int h = static_cast<int>(m.H);
    if (Status st = ensureBitmap(screen, w, h); !st) return st;
    if (!sys::BitBlt(memDC, 0, 0, w, h, screen, static_cast<int>(m.X), static_cast<int>(m.Y), SRCCOPY)) {
        logOnce(lastWinError("BitBlt").message());
        return fail(ErrSecureDesktop);
    }
    drawCursor(m);
    sys::GdiFlush();
    f.Ensure(m.W, m.H);
    std::memcpy(f.Pix.data(), bits, static_cast<std::size_t>(4) * w * h);
    return {};
}

Status winDesktop::ensureBitmap(HDC screen, int w, int h) {
    if (memDC != nullptr && w == bw && h == bh) return {};
    freeBitmap();
    HDC dc = sys::CreateCompatibleDC(screen);
    if (dc == nullptr) return fail("CreateCompatibleDC fehlgeschlagen");

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* pixels = nullptr;
    HBITMAP dib = sys::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
    if (dib == nullptr || pixels == nullptr) {
        if (dib != nullptr) sys::DeleteObject(dib);
        sys::DeleteDC(dc);
        return fail("CreateDIBSection fehlgeschlagen");
    }
    ++bitmapsMade_;
    sys::SelectObject(dc, dib);
    memDC = dc;
    bmp = dib;
    bits = pixels;
    bw = w;
    bh = h;
    return {};
}

void winDesktop::freeBitmap() {
    if (memDC != nullptr) {
        sys::DeleteDC(memDC);
        memDC = nullptr;
    }
    if (bmp != nullptr) {
        sys::DeleteObject(bmp);
        bmp = nullptr;
    }
    bits = nullptr;
    bw = 0;
    bh = 0;
}

void winDesktop::drawCursor(const Monitor& m) {
    CURSORINFO ci{};
    ci.cbSize = sizeof(ci);
    if (!sys::GetCursorInfo(&ci) || (ci.flags & CURSOR_SHOWING) == 0 || ci.hCursor == nullptr) return;
    ICONINFO icon{};
    if (!sys::GetIconInfo(ci.hCursor, &icon)) return;
    atExit release([&icon] {
        if (icon.hbmMask != nullptr) sys::DeleteObject(icon.hbmMask);
        if (icon.hbmColor != nullptr) sys::DeleteObject(icon.hbmColor);
    });
    const auto x = static_cast<int>(ci.ptScreenPos.x - static_cast<std::int64_t>(icon.xHotspot) - m.X);
    const auto y = static_cast<int>(ci.ptScreenPos.y - static_cast<std::int64_t>(icon.yHotspot) - m.Y);
    sys::DrawIconEx(memDC, x, y, ci.hCursor, 0, 0, 0, nullptr, DI_NORMAL);
}

}  // namespace orlo
