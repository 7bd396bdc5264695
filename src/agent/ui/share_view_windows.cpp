#include "agent/ui/share_view.hpp"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "agent/ui/message_box.hpp"
#include "agent/ui/win_api.hpp"
#include "agent/ui/window.hpp"
#include "agent/ui/window_thread.hpp"
#include "base/signal.hpp"
#include "base/utf.hpp"

namespace orlo {

using namespace winui;

struct shareView {
    // 0 until the window exists, and for good when it could not be made.
    std::atomic<HWND> hwnd{nullptr};
    std::atomic<bool> destroyed{false};  // the window is gone
    std::mutex mu;  // guards bgra, w, h and onClose
    // Top-down rows of blue, green, red, alpha; w * 4 bytes each.
    std::vector<std::uint8_t> bgra;
    int w = 0;
    int h = 0;
    std::function<void()> onClose;
    OnceSignal done;
};

namespace {

const std::u16string& className() {
    static const std::u16string name = u16("OrloSupportShareView");
    return name;
}

// The open viewer windows.
HwndRegistry<shareView>& views() { return HwndRegistry<shareView>::shared(); }

constexpr DWORD kViewStyle = WS_OVERLAPPEDWINDOW | WS_VISIBLE;

void fill(HDC dc, int left, int top, int right, int bottom, HBRUSH brush) {
    RECT r{left, top, right, bottom};
    api::FillRect(dc, &r, brush);
}

void paint(HWND hwnd, shareView& v) {
    PAINTSTRUCT ps;
    HDC dc = api::BeginPaint(hwnd, &ps);
    RECT client{};
    api::GetClientRect(hwnd, &client);
    const int cw = client.right, ch = client.bottom;
    HBRUSH black = static_cast<HBRUSH>(api::GetStockObject(BLACK_BRUSH));
    {
        std::lock_guard lock(v.mu);
        if (v.w <= 0 || v.h <= 0 || cw <= 0 || ch <= 0) {
            api::FillRect(dc, &client, black);
        } else {
            const picturePlace p = fitPicture(v.w, v.h, cw, ch);
            // Only where the picture does not reach, so nothing flickers.
            if (p.x0 > 0) {
                fill(dc, 0, 0, p.x0, ch, black);
                fill(dc, p.x0 + p.dw, 0, cw, ch, black);
            }
            if (p.y0 > 0) {
                fill(dc, 0, 0, cw, p.y0, black);
                fill(dc, 0, p.y0 + p.dh, cw, ch, black);
            }
            BITMAPINFO bi{};
            bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
            bi.bmiHeader.biWidth = v.w;
            bi.bmiHeader.biHeight = -v.h;  // rows top-down
            bi.bmiHeader.biPlanes = 1;
            bi.bmiHeader.biBitCount = 32;
            bi.bmiHeader.biCompression = BI_RGB;
            api::SetStretchBltMode(dc, HALFTONE);
            api::SetBrushOrgEx(dc, 0, 0, nullptr);
            api::StretchDIBits(dc, p.x0, p.y0, p.dw, p.dh, 0, 0, v.w, v.h, v.bgra.data(), &bi, DIB_RGB_COLORS,
                               SRCCOPY);
        }
    }
    api::EndPaint(hwnd, &ps);
}

LRESULT CALLBACK shareWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    const std::shared_ptr<shareView> v = views().find(hwnd);
    // Messages before the handle is known (during creation) take the
    // default way.
    if (!v) return api::DefWindowProcW(hwnd, msg, wParam, lParam);
    switch (msg) {
    case WM_PAINT:
        paint(hwnd, *v);
        return 0;
    case WM_SIZE:
        api::InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_CLOSE: {
        std::function<void()> fn;
        {
            std::lock_guard lock(v->mu);
            fn = v->onClose;
        }
        // The session may block; the window thread never waits for it.
        if (fn) std::thread(std::move(fn)).detach();
        api::DestroyWindow(hwnd);
        return 0;
    }
    case kDestroyMessage:
        api::DestroyWindow(hwnd);
        return 0;
    case WM_DESTROY: {
        v->destroyed.store(true);
        views().remove(hwnd);
        api::PostQuitMessage(0);
        return 0;
    }
    default:
        return api::DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

void registerShareClass(HINSTANCE module) {
    static std::once_flag once;
    std::call_once(once, [module] {
        HICON icon = appIcon(module);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.style = 0;
        wc.lpfnWndProc = shareWndProc;
        wc.hInstance = module;
        wc.hIcon = icon;
        wc.hIconSm = icon;
        wc.hCursor = api::LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = nullptr;  // the paint covers everything
        wc.lpszClassName = wide(className());
        api::RegisterClassExW(&wc);
    });
}

void runViewer(const std::shared_ptr<shareView>& v, const std::string& name, OnceSignal& ready) {
    HINSTANCE module = api::GetModuleHandleW(nullptr);
    registerShareClass(module);
    const int screenW = api::GetSystemMetrics(SM_CXSCREEN), screenH = api::GetSystemMetrics(SM_CYSCREEN);
    const int width = screenW * 7 / 10, height = screenH * 7 / 10;
    const std::u16string title = u16("Bildschirm von " + name + " – Orlo Support");
    HWND hwnd = api::CreateWindowExW(0, wide(className()), wide(title), kViewStyle, (screenW - width) / 2,
                                     (screenH - height) / 2, width, height, nullptr, nullptr, module, nullptr);
    if (hwnd != nullptr) views().add(hwnd, v);
    v->hwnd.store(hwnd);
    if (hwnd == nullptr) return;
    ready.fire();
    api::SetForegroundWindow(hwnd);
    runMessageLoop();
}

void stopViewer(const std::shared_ptr<shareView>& v) {
    if (!v) return;
    HWND hwnd = v->hwnd.load();
    if (hwnd == nullptr) return;
    {
        std::lock_guard lock(v->mu);
        v->onClose = nullptr;
    }
    api::PostMessageW(hwnd, kDestroyMessage, 0, 0);
    v->done.wait();
}

}  // namespace

picturePlace fitPicture(int w, int h, int cw, int ch) {
    std::int64_t dw = cw;
    std::int64_t dh = std::int64_t{h} * cw / w;
    if (dh > ch) {
        dw = std::int64_t{w} * ch / h;
        dh = ch;
    }
    return {static_cast<int>((cw - dw) / 2), static_cast<int>((ch - dh) / 2), static_cast<int>(dw),
            static_cast<int>(dh)};
}

ShareWindow::~ShareWindow() { ShareStop(); }

std::shared_ptr<shareView> ShareWindow::current() {
    std::lock_guard lock(mu);
    return view;
}

void ShareWindow::ShareStart(const std::string& name, std::function<void()> onClose) {
    std::lock_guard turn(startStop);
    stopViewer(current());
    auto v = std::make_shared<shareView>();
    v->onClose = std::move(onClose);
    {
        std::lock_guard lock(mu);
        view = v;
    }
    // The thread holds the view until it ends.
    startWindowThread([v, name](OnceSignal& ready) { runViewer(v, name, ready); }, v->done);
}

void ShareWindow::ShareFrame(const RGBAImage& picture) {
    const std::shared_ptr<shareView> v = current();
    // A viewer whose window could not be made, or is gone, takes no
    // pictures.
    if (!v || v->done.fired() || v->destroyed.load()) return;
    const int w = picture.W, h = picture.H;
    const std::size_t size = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
    // A picture whose pixels do not match its size would be read past its end.
    if (w <= 0 || h <= 0 || picture.Pix.size() < size) return;
    {
        std::lock_guard lock(v->mu);
        if (v->bgra.size() != size) v->bgra.assign(size, 0);
        const std::uint8_t* src = picture.Pix.data();
        std::uint8_t* dst = v->bgra.data();
        for (std::size_t i = 0; i < size; i += 4) {
            dst[i] = src[i + 2];
            dst[i + 1] = src[i + 1];
            dst[i + 2] = src[i];
            dst[i + 3] = 255;
        }
        v->w = w;
        v->h = h;
    }
    // A picture that arrives while the window is still being made is kept:
    // its first paint, which comes after the handle is known, shows it. The
    // technician's first frame often comes that early, and a still screen
    // sends no second one.
    if (HWND hwnd = v->hwnd.load(); hwnd != nullptr) api::InvalidateRect(hwnd, nullptr, FALSE);
}

void ShareWindow::ShareStop() {
    std::lock_guard turn(startStop);
    std::shared_ptr<shareView> v;
    {
        std::lock_guard lock(mu);
        v.swap(view);
    }
    stopViewer(v);
}

namespace {

// The viewer of the process's own calls below; never destroyed, as viewer
// threads may still run while the process exits.
ShareWindow& processViewer() {
    static auto* viewer = new ShareWindow;
    return *viewer;
}

}  // namespace

void shareStart(const std::string& name, std::function<void()> onClose) {
    processViewer().ShareStart(name, std::move(onClose));
}

void shareFrame(const RGBAImage& picture) { processViewer().ShareFrame(picture); }

void shareStop() { processViewer().ShareStop(); }

}  // namespace orlo
