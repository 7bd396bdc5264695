#include "agent/ui/window.hpp"

#include <cmath>
#include <optional>
#include <thread>
#include <utility>

#include "agent/ui/message_box.hpp"
#include "agent/ui/win_api.hpp"
#include "agent/ui/window_thread.hpp"
#include "base/utf.hpp"

namespace orlo {

using namespace winui;

namespace {

const std::u16string& className() {
    static const std::u16string name = u16("OrloSupportWindow");
    return name;
}

// The toolkit's open windows, for the callbacks.
HwndRegistry<window>& registry() { return HwndRegistry<window>::shared(); }

// Callbacks may block, destroy the window or make new ones, so they never run
// on the window's thread. The thread holds its own copy of the callback.
void runOnNewThread(std::function<void()> fn) { std::thread(std::move(fn)).detach(); }

LRESULT CALLBACK wndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    const std::shared_ptr<window> rec = registry().find(hwnd);
    switch (msg) {
    case WM_DESTROY: {
        registry().remove(hwnd);
        api::PostQuitMessage(0);
        return 0;
    }
    case WM_CLOSE:
        // The close box only asks; the owner decides.
        if (rec && rec->onClose) runOnNewThread(rec->onClose);
        return 0;
    case WM_COMMAND:
        if (LOWORD(wParam) == kButtonId && rec) {
            std::function<void()> fn;
            {
                std::lock_guard lock(rec->mu);
                fn = rec->onButton;
            }
            if (fn) runOnNewThread(std::move(fn));
            return 0;
        }
        break;
    case WM_CTLCOLORSTATIC: {
        HDC dc = reinterpret_cast<HDC>(wParam);
        api::SetBkMode(dc, TRANSPARENT);
        if (rec && rec->big != nullptr && reinterpret_cast<HWND>(lParam) == rec->big) {
            api::SetTextColor(dc, kBigTextColor);
        }
        return reinterpret_cast<LRESULT>(api::GetSysColorBrush(COLOR_WINDOW));
    }
    case kDestroyMessage:
        api::DestroyWindow(hwnd);
        return 0;
    default:
        break;
    }
    return api::DefWindowProcW(hwnd, msg, wParam, lParam);
}

HINSTANCE ownModule() { return api::GetModuleHandleW(nullptr); }

void registerClass() {
    static std::once_flag once;
    std::call_once(once, [] {
        HINSTANCE module = ownModule();
        HICON icon = appIcon(module);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.style = 0;
        wc.lpfnWndProc = wndProc;
        wc.hInstance = module;
        wc.hIcon = icon;
        wc.hIconSm = icon;
        wc.hCursor = api::LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        wc.lpszClassName = wide(className());
        // A failed registration shows up as a failed creation.
        api::RegisterClassExW(&wc);
    });
}

constexpr DWORD kWindowStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD kControlStyle = WS_CHILD | WS_VISIBLE;

HFONT makeFont(int size, int weight, double scale) {
    return api::CreateFontW(-sc(size, scale), 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                            OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, L"Segoe UI");
}

HWND makeControl(HWND parent, const wchar_t* cls, std::string_view text, DWORD style, const controlBox& b,
                 int id, HFONT font, double scale, HINSTANCE module) {
    const std::u16string t = u16(text);
    HWND control = api::CreateWindowExW(0, cls, wide(t), style | kControlStyle, sc(b.x, scale), sc(b.y, scale),
                                        sc(b.w, scale), sc(b.h, scale), parent,
                                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), module, nullptr);
    api::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    return control;
}

// The window's thread: makes the window, then runs its message loop until
// the window is destroyed.
void runWindow(const std::shared_ptr<window>& w, const layout& l, std::optional<double> fixedScale,
               OnceSignal& ready) {
    registerClass();
    const double scale = fixedScale ? *fixedScale : dpiScale();
    const windowGeometry g = geometryOf(l.banner);
    HINSTANCE module = ownModule();

    RECT r{0, 0, sc(g.clientW, scale), sc(g.clientH, scale)};
    api::AdjustWindowRectEx(&r, kWindowStyle, FALSE, l.banner ? WS_EX_TOPMOST : 0);
    const int outerW = r.right - r.left, outerH = r.bottom - r.top;
    const int screenW = api::GetSystemMetrics(SM_CXSCREEN), screenH = api::GetSystemMetrics(SM_CYSCREEN);
    int x = (screenW - outerW) / 2, y = (screenH - outerH) / 2;
    if (l.banner) {
        const int margin = sc(16, scale);
        x = screenW - outerW - margin;
        y = margin;
    }

    const std::u16string title = u16(l.title);
    HWND hwnd = api::CreateWindowExW(WS_EX_TOPMOST, wide(className()), wide(title), kWindowStyle, x, y, outerW,
                                     outerH, nullptr, nullptr, module, nullptr);
    if (hwnd == nullptr) return;
    w->hwnd = hwnd;
    registry().add(hwnd, w);

    HFONT normal = makeFont(kNormalFont, FW_NORMAL, scale);
    HFONT bold = makeFont(kTopFont, FW_BOLD, scale);
    HFONT big = makeFont(kBigFont, FW_BOLD, scale);
    w->top = makeControl(hwnd, L"STATIC", l.top, SS_CENTER, g.top, 0, bold, scale, module);
    if (g.hasBig) w->big = makeControl(hwnd, L"STATIC", l.big, SS_CENTER, g.big, 0, big, scale, module);
    w->small = makeControl(hwnd, L"STATIC", l.small, SS_CENTER, g.small, 0, normal, scale, module);
    w->button = makeControl(hwnd, L"BUTTON", l.button, BS_PUSHBUTTON, g.button, kButtonId, normal, scale, module);

    api::ShowWindow(hwnd, SW_SHOW);
    api::UpdateWindow(hwnd);
    api::SetForegroundWindow(hwnd);
    ready.fire();

    runMessageLoop();
    // The controls went with the window; their fonts are free now.
    api::DeleteObject(normal);
    api::DeleteObject(bold);
    api::DeleteObject(big);
}

std::shared_ptr<window> startWindow(std::function<void()> onButton, std::function<void()> onClose, layout l,
                                    std::optional<double> scale) {
    auto w = std::make_shared<window>();
    w->onButton = std::move(onButton);
    w->onClose = std::move(onClose);
    // The thread holds the record until it ends, so nothing it touches can go
    // away under it.
    startWindowThread([w, l = std::move(l), scale](OnceSignal& ready) { runWindow(w, l, scale, ready); }, w->done);
    return w;
}

}  // namespace

int sc(int v, double scale) { return static_cast<int>(std::trunc(v * scale)); }

double scaleForDpi(unsigned dpi) { return dpi == 0 ? 1.0 : dpi / 96.0; }

double dpiScale() {
    if (api::GetDpiForSystem.get() == nullptr) return 1.0;
    return scaleForDpi(api::GetDpiForSystem());
}

windowGeometry geometryOf(bool banner) {
    if (banner) {
        return {.clientW = 330,
                .clientH = 150,
                .top = {10, 14, 310, 26},
                .hasBig = false,
                .big = {},
                .small = {10, 46, 310, 44},
                .button = {90, 100, 150, 34}};
    }
    return {.clientW = 440,
            .clientH = 300,
            .top = {10, 22, 420, 26},
            .hasBig = true,
            .big = {10, 58, 420, 64},
            .small = {20, 134, 400, 70},
            .button = {130, 232, 180, 38}};
}

std::shared_ptr<window> newWindow(std::function<void()> onButton, std::function<void()> onClose, layout l) {
    return startWindow(std::move(onButton), std::move(onClose), std::move(l), std::nullopt);
}

std::shared_ptr<window> newWindowScaled(std::function<void()> onButton, std::function<void()> onClose, layout l,
                                        double scale) {
    return startWindow(std::move(onButton), std::move(onClose), std::move(l), scale);
}

void setText(HWND control, std::string_view text) {
    if (control == nullptr) return;
    const std::u16string t = u16(text);
    api::SetWindowTextW(control, wide(t));
}

void window::setButton(std::string_view text, std::function<void()> fn) {
    {
        std::lock_guard lock(mu);
        onButton = std::move(fn);
    }
    setText(button, text);
}

void window::destroy() {
    if (hwnd == nullptr) return;
    api::PostMessageW(hwnd, kDestroyMessage, 0, 0);
    done.wait();
}

}  // namespace orlo
