// banner_window: watches the session banner of OrloSupport.exe ("Fernwartung
// aktiv – Orlo Support") and clicks its button, as the customer in front of
// the computer would. Used under Wine by the console's end-to-end test of
// the service, where nobody looks at the virtual screen.
//
//   banner_window.exe watch SECONDS   prints a line whenever the banner
//                                      changes: "shown <text>", "minimised
//                                      <text>" or "gone" (line breaks of the
//                                      text as "|"), for up to SECONDS
//   banner_window.exe click           restores the banner and presses its
//                                      button; prints "clicked <label>"
//
// Exit code 0, or 1 when there was no banner to click.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

constexpr wchar_t kWindowClass[] = L"OrloSupportWindow";
constexpr wchar_t kBannerTitle[] = L"Fernwartung aktiv – Orlo Support";

struct controls {
    HWND banner = nullptr;
    HWND button = nullptr;
    std::wstring text;  // the longest static text: the technicians line
};

// The text of a window in another process: WM_GETTEXT is carried across,
// GetWindowTextW would not ask it.
std::wstring textOf(HWND w) {
    wchar_t text[256] = {};
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(w, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 500, &copied)) {
        return {};
    }
    return text;
}

BOOL CALLBACK readControl(HWND control, LPARAM found) {
    auto& c = *reinterpret_cast<controls*>(found);
    wchar_t cls[32] = {};
    GetClassNameW(control, cls, 32);
    if (_wcsicmp(cls, L"Button") == 0) {
        c.button = control;
    } else if (_wcsicmp(cls, L"Static") == 0) {
        std::wstring t = textOf(control);
        if (t.size() > c.text.size()) c.text = t;
    }
    return TRUE;
}

BOOL CALLBACK findBanner(HWND window, LPARAM found) {
    wchar_t cls[64] = {};
    if (GetClassNameW(window, cls, 64) == 0 || std::wstring(cls) != kWindowClass) return TRUE;
    if (textOf(window) != kBannerTitle || !IsWindowVisible(window)) return TRUE;
    auto& c = *reinterpret_cast<controls*>(found);
    c.banner = window;
    EnumChildWindows(window, readControl, found);
    return FALSE;
}

controls banner() {
    controls c;
    EnumWindows(findBanner, reinterpret_cast<LPARAM>(&c));
    return c;
}

std::string utf8(const std::wstring& w) {
    if (w.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    for (char& ch : s) {
        if (ch == '\n') ch = '|';
        if (ch == '\r') ch = ' ';
    }
    return s;
}

std::string describe(const controls& c) {
    if (c.banner == nullptr) return "gone";
    return std::string(IsIconic(c.banner) ? "minimised " : "shown ") + utf8(c.text);
}

int watch(int seconds) {
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
    std::string last;
    while (GetTickCount64() < end) {
        std::string now = describe(banner());
        if (now != last) {
            std::printf("%s\n", now.c_str());
            std::fflush(stdout);
            last = now;
        }
        Sleep(100);
    }
    return 0;
}

int click() {
    controls c = banner();
    if (c.banner == nullptr || c.button == nullptr) {
        std::fprintf(stderr, "kein Banner mit Schaltfläche\n");
        return 1;
    }
    // As from the taskbar: the minimised banner comes back first.
    ShowWindow(c.banner, SW_RESTORE);
    Sleep(300);
    const std::string label = utf8(textOf(c.button));
    DWORD_PTR result = 0;
    SendMessageTimeoutW(c.button, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 2000, &result);
    std::printf("clicked %s\n", label.c_str());
    std::fflush(stdout);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"watch") return watch(argc > 2 ? _wtoi(argv[2]) : 60);
    if (command == L"click") return click();
    std::fprintf(stderr, "Aufruf: banner_window.exe watch SEKUNDEN | click\n");
    return 2;
}
