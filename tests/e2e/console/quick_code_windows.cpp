// quick_code: prints the support code that the quick-mode window of
// OrloSupport.exe shows ("123 456 789" becomes "123456789" on standard
// output), as the customer would read it out. Used under Wine by
// scripts/demo and the console's end-to-end test, where nobody looks at the
// virtual screen.
//
//   quick_code.exe [SECONDS]     waits up to SECONDS (default 60) for a code
//
// Exit code 0 with the code printed, 1 when none appeared in time.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// The window class of the agent's windows.
constexpr wchar_t kWindowClass[] = L"OrloSupportWindow";

// The nine digits of a text "ddd ddd ddd", or an empty string.
std::string codeOf(const wchar_t* text) {
    std::wstring t(text);
    if (t.size() != 11 || t[3] != L' ' || t[7] != L' ') return {};
    std::string digits;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (i == 3 || i == 7) continue;
        if (t[i] < L'0' || t[i] > L'9') return {};
        digits += static_cast<char>(t[i]);
    }
    return digits;
}

BOOL CALLBACK readControl(HWND control, LPARAM found) {
    wchar_t text[64] = {};
    DWORD_PTR copied = 0;
    // The control lives in another process: WM_GETTEXT is carried across,
    // GetWindowTextW would not ask it.
    if (!SendMessageTimeoutW(control, WM_GETTEXT, 64, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 200, &copied)) {
        return TRUE;
    }
    std::string code = codeOf(text);
    if (code.empty()) return TRUE;
    *reinterpret_cast<std::string*>(found) = code;
    return FALSE;
}

BOOL CALLBACK readWindow(HWND window, LPARAM found) {
    wchar_t cls[64] = {};
    if (GetClassNameW(window, cls, 64) == 0 || std::wstring(cls) != kWindowClass) return TRUE;
    EnumChildWindows(window, readControl, found);
    return reinterpret_cast<std::string*>(found)->empty();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const int seconds = argc > 1 ? _wtoi(argv[1]) : 60;
    // Bounded by the clock, not by rounds: a busy window answers each
    // WM_GETTEXT only at the end of its timeout.
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
    for (;;) {
        std::string code;
        EnumWindows(readWindow, reinterpret_cast<LPARAM>(&code));
        if (!code.empty()) {
            std::printf("%s\n", code.c_str());
            return 0;
        }
        if (GetTickCount64() >= end) break;
        Sleep(100);
    }
    std::fprintf(stderr, "kein Support-Code im Fenster von OrloSupport.exe\n");
    return 1;
}
