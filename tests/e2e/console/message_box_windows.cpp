// message_box: answers the message boxes of OrloSupport.exe (caption "Orlo
// Support") as the customer in front of the computer would. Used under Wine
// by the console's end-to-end test of the installation, where nobody looks
// at the virtual screen.
//
//   message_box.exe wait SECONDS               waits up to SECONDS for a box
//                                             and prints its text (line
//                                             breaks as "|")
//   message_box.exe answer SECONDS yes|no|ok   the same, then presses the
//                                             button
//
// Exit code 0, or 1 when no box came or it has no such button.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

constexpr wchar_t kCaption[] = L"Orlo Support";

std::wstring textOf(HWND w) {
    wchar_t text[2048] = {};
    DWORD_PTR copied = 0;
    // The box lives in another process: WM_GETTEXT is carried across.
    SendMessageTimeoutW(w, WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 500, &copied);
    return text;
}

BOOL CALLBACK findBox(HWND window, LPARAM found) {
    wchar_t cls[16] = {};
    GetClassNameW(window, cls, 16);
    if (std::wstring(cls) != L"#32770" || !IsWindowVisible(window) || textOf(window) != kCaption) return TRUE;
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
}

// The box's message: its longest static text.
BOOL CALLBACK readStatic(HWND control, LPARAM found) {
    wchar_t cls[16] = {};
    GetClassNameW(control, cls, 16);
    if (_wcsicmp(cls, L"Static") != 0) return TRUE;
    std::wstring t = textOf(control);
    auto& text = *reinterpret_cast<std::wstring*>(found);
    if (t.size() > text.size()) text = t;
    return TRUE;
}

std::string utf8(const std::wstring& w) {
    if (w.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    std::string out;
    for (char ch : s) {
        if (ch == '\n') out += '|';
        else if (ch != '\r') out += ch;
    }
    return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const bool answer = argc == 4 && std::wstring(argv[1]) == L"answer";
    if (!answer && !(argc == 3 && std::wstring(argv[1]) == L"wait")) {
        std::fprintf(stderr, "Aufruf: message_box.exe wait SEKUNDEN | answer SEKUNDEN yes|no|ok\n");
        return 2;
    }
    const std::wstring button = answer ? argv[3] : L"";
    const int id = button == L"yes" ? IDYES : button == L"no" ? IDNO : IDOK;
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(_wtoi(argv[2])) * 1000;
    HWND box = nullptr;
    while (box == nullptr && GetTickCount64() < end) {
        EnumWindows(findBox, reinterpret_cast<LPARAM>(&box));
        if (box == nullptr) Sleep(100);
    }
    if (box == nullptr) {
        std::fprintf(stderr, "kein Meldungsfenster von OrloSupport.exe\n");
        return 1;
    }
    std::wstring text;
    EnumChildWindows(box, readStatic, reinterpret_cast<LPARAM>(&text));
    std::printf("%s\n", utf8(text).c_str());
    std::fflush(stdout);
    if (!answer) return 0;
    HWND pressed = GetDlgItem(box, id);
    if (pressed == nullptr) {
        std::fprintf(stderr, "keine Schaltfläche %ls\n", button.c_str());
        return 1;
    }
    PostMessageW(pressed, BM_CLICK, 0, 0);
    return 0;
}
