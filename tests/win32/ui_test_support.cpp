#include "ui_test_support.hpp"

#include <thread>

#include "base/utf.hpp"

namespace orlo::uitest {

bool staysFalse(const std::function<bool()>& what, std::chrono::milliseconds period) {
    return !eventually(what, period);
}

std::string textOf(HWND hwnd) {
    wchar_t buf[2048];
    const int n = GetWindowTextW(hwnd, buf, 2048);
    return fromWide(buf, static_cast<std::size_t>(n > 0 ? n : 0));
}

RECT childRect(HWND control) {
    RECT r{};
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

int fontHeight(HWND control) {
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
    LOGFONTW lf{};
    if (font == nullptr || GetObjectW(font, sizeof(lf), &lf) == 0) return 0;
    return lf.lfHeight;
}

namespace {

bool isWindowOf(HWND hwnd, DWORD pid, const wchar_t* cls) {
    DWORD owner = 0;
    GetWindowThreadProcessId(hwnd, &owner);
    wchar_t name[64];
    return owner == pid && GetClassNameW(hwnd, name, 64) != 0 && std::wstring(name) == cls && IsWindowVisible(hwnd);
}

struct boxSearch {
    DWORD pid;
    std::vector<messageBox> found;
};

BOOL CALLBACK collect(HWND hwnd, LPARAM param) {
    auto* search = reinterpret_cast<boxSearch*>(param);
    if (!isWindowOf(hwnd, search->pid, L"#32770")) return TRUE;
    // The message text is the static control with id 0xFFFF.
    wchar_t text[2048];
    const UINT n = GetDlgItemTextW(hwnd, 0xFFFF, text, 2048);
    search->found.push_back({hwnd, textOf(hwnd), fromWide(text, n), GetWindowThreadProcessId(hwnd, nullptr)});
    return TRUE;
}

}  // namespace

std::vector<messageBox> openBoxes(DWORD pid) {
    boxSearch search{pid, {}};
    EnumWindows(collect, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::vector<messageBox> waitForBoxes(std::size_t n, DWORD pid) {
    std::vector<messageBox> boxes;
    eventually([&] {
        boxes = openBoxes(pid);
        return boxes.size() >= n;
    });
    return boxes;
}

HWND windowOf(DWORD pid, const wchar_t* cls) {
    struct search {
        DWORD pid;
        const wchar_t* cls;
        HWND found;
    } s{pid, cls, nullptr};
    EnumWindows(
        [](HWND hwnd, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<search*>(param);
            if (!isWindowOf(hwnd, s->pid, s->cls)) return TRUE;
            s->found = hwnd;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&s));
    return s.found;
}

std::vector<std::string> childTexts(HWND parent) {
    std::vector<std::string> texts;
    EnumChildWindows(
        parent,
        [](HWND child, LPARAM param) -> BOOL {
            reinterpret_cast<std::vector<std::string>*>(param)->push_back(textOf(child));
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&texts));
    return texts;
}

void press(HWND box, int id) { PostMessageW(GetDlgItem(box, id), BM_CLICK, 0, 0); }

answerOpenBoxes::~answerOpenBoxes() {
    eventually([] {
        const auto boxes = openBoxes();
        for (const auto& box : boxes) {
            press(box.hwnd, IDOK);
            press(box.hwnd, IDNO);
        }
        return boxes.empty();
    });
}

void pressEnter(const messageBox& box) {
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    HWND target = box.hwnd;
    if (GetGUIThreadInfo(box.thread, &info) && info.hwndFocus != nullptr) target = info.hwndFocus;
    PostMessageW(target, WM_KEYDOWN, VK_RETURN, 0);
    PostMessageW(target, WM_KEYUP, VK_RETURN, 0xC0000001);
}

bool takeClassRefusingWindows(const wchar_t* cls) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = [](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        return m == WM_NCCREATE ? FALSE : DefWindowProcW(h, m, wp, lp);
    };
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = cls;
    return RegisterClassExW(&wc) != 0;
}

COLORREF screenPixel(int x, int y) {
    HDC screen = GetDC(nullptr);
    const COLORREF c = GetPixel(screen, x, y);
    ReleaseDC(nullptr, screen);
    return c;
}

}  // namespace orlo::uitest
