#include "desktop_test_window.hpp"

#include <future>

namespace orlo::test {
namespace {

bool recorded(UINT msg) {
    switch (msg) {
    case WM_LBUTTONDOWN: case WM_LBUTTONUP: case WM_RBUTTONDOWN: case WM_RBUTTONUP:
    case WM_MBUTTONDOWN: case WM_MBUTTONUP: case WM_MOUSEWHEEL: case WM_MOUSEHWHEEL:
    case WM_KEYDOWN: case WM_KEYUP: case WM_CHAR: case WM_SYSKEYDOWN: case WM_SYSKEYUP:
        return true;
    default:
        return false;
    }
}

}  // namespace

testWindow::testWindow(int x, int y, int w, int h) {
    std::promise<void> ready;
    auto made = ready.get_future();
    thread_ = std::thread([&, x, y, w, h] {
        threadId_ = GetCurrentThreadId();
        run(x, y, w, h);
        ready.set_value();
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0) > 0) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    });
    made.wait();
}

void testWindow::run(int x, int y, int w, int h) {
    static const ATOM cls = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = L"OrloDesktopTestWindow";
        return RegisterClassExW(&wc);
    }();
    (void)cls;
    hwnd_ = CreateWindowExW(WS_EX_TOPMOST, L"OrloDesktopTestWindow", L"test", WS_POPUP | WS_VISIBLE, x, y, w, h,
                            nullptr, nullptr, GetModuleHandleW(nullptr), this);
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    UpdateWindow(hwnd_);
}

testWindow::~testWindow() {
    PostMessageW(hwnd_, WM_CLOSE, 0, 0);
    thread_.join();
}

LRESULT CALLBACK testWindow::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<testWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self != nullptr && recorded(msg)) {
        std::lock_guard lock(self->mu_);
        self->msgs_.push_back({msg, wp, lp});
    }
    switch (msg) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT r;
        GetClientRect(hwnd, &r);
        const int half = r.right / 2;
        HBRUSH red = CreateSolidBrush(left), blue = CreateSolidBrush(right);
        RECT a{0, 0, half, r.bottom}, b{half, 0, r.right, r.bottom};
        FillRect(dc, &a, red);
        FillRect(dc, &b, blue);
        DeleteObject(red);
        DeleteObject(blue);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND:
        return 1;
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

std::vector<recordedMsg> testWindow::messages() {
    std::lock_guard lock(mu_);
    return msgs_;
}

void testWindow::clear() {
    std::lock_guard lock(mu_);
    msgs_.clear();
}

void testWindow::activate() {
    SetForegroundWindow(hwnd_);
    // Focus belongs to the window's own thread.
    const DWORD self = GetCurrentThreadId();
    AttachThreadInput(self, threadId_, TRUE);
    SetFocus(hwnd_);
    AttachThreadInput(self, threadId_, FALSE);
}

bool underWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace orlo::test
