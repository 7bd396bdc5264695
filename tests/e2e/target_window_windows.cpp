// e2e_target_window: the window that the Wine end-to-end run looks at,
// clicks into and types into. It shows a solid background and one EDIT
// control at fixed places and reports what reaches it, so the driver can
// compare what the console saw and sent with what the desktop received.
//
//   e2e_target_window.exe
//
// Standard output, one JSON object a line, screen coordinates in pixels:
//   {"ev":"ready","client":{"x":..,"y":..,"w":..,"h":..},"edit":{...},"color":"RRGGBB"}
//   {"ev":"color","color":"RRGGBB"}                 the background was repainted
//   {"ev":"click","x":..,"y":..,"edit":true|false}  a left button went down
//   {"ev":"text","text":".."}                       the edit's text after a change
//   {"ev":"snap","x":..,"y":..,"w":..,"h":..,"bgrx":"<base64>"}
//                                  the client area as the screen shows it now
//   {"ev":"clip","text":".."}                       the clipboard's text now
//   {"ev":"copied","text":".."}                     the window copied this text
//   {"ev":"clip-error","call":"..","error":N}       a clipboard call failed
// Standard input: "color RRGGBB" repaints the background, "snap" takes the
// client area's picture from the screen, "clip" reads the clipboard's text,
// "copy TEXT" (UTF-8) puts TEXT on the clipboard as another program would;
// the end of input closes the window and ends the program.
#include <windows.h>
#include <windowsx.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

constexpr UINT msgColor = WM_APP + 1;  // wParam: the new COLORREF
constexpr UINT msgReadClip = WM_APP + 2;
constexpr UINT msgCopy = WM_APP + 3;  // lParam: a new std::wstring, deleted by the window
constexpr int editId = 100;

// Where the window and its edit sit; the driver learns them from "ready".
constexpr int clientX = 160;
constexpr int clientY = 120;
constexpr int clientW = 640;
constexpr int clientH = 360;
constexpr RECT editRect{40, 40, 40 + 320, 40 + 32};  // client coordinates

COLORREF background = RGB(0xD0, 0x30, 0xA0);
HWND edit = nullptr;

// Writes one line straight to the handle: no CRT buffering, no newline
// translation, so the driver sees each event as soon as it happens.
void emit(const std::string& line) {
    const std::string out = line + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
}

std::string hexColor(COLORREF c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X%02X%02X", GetRValue(c), GetGValue(c), GetBValue(c));
    return buf;
}

// The text as a JSON string; everything but printable ASCII as \uXXXX, so
// the output needs no code page.
std::string jsonString(const std::wstring& text) {
    std::string out = "\"";
    for (wchar_t unit : text) {
        if (unit >= 0x20 && unit < 0x7F && unit != L'"' && unit != L'\\') {
            out += static_cast<char>(unit);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(unit));
            out += buf;
        }
    }
    return out + "\"";
}

std::string jsonRect(HWND hwnd, const RECT& client) {
    POINT tl{client.left, client.top};
    ClientToScreen(hwnd, &tl);
    char buf[96];
    std::snprintf(buf, sizeof buf, "{\"x\":%ld,\"y\":%ld,\"w\":%ld,\"h\":%ld}", tl.x, tl.y, client.right - client.left,
                  client.bottom - client.top);
    return buf;
}

std::string base64(const std::uint8_t* data, std::size_t n) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((n + 2) / 3 * 4);
    for (std::size_t i = 0; i < n; i += 3) {
        const std::uint32_t v = std::uint32_t{data[i]} << 16 | (i + 1 < n ? std::uint32_t{data[i + 1]} << 8 : 0) |
                                (i + 2 < n ? std::uint32_t{data[i + 2]} : 0);
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += i + 1 < n ? alphabet[v >> 6 & 63] : '=';
        out += i + 2 < n ? alphabet[v & 63] : '=';
    }
    return out;
}

// The client area as it is on the screen (what anyone capturing the screen
// sees there), taken with GDI independently of the agent, as top-down BGRX.
void reportSnapshot(HWND hwnd) {
    RECT client;
    GetClientRect(hwnd, &client);
    POINT origin{0, 0};
    ClientToScreen(hwnd, &origin);
    const int w = client.right, h = client.bottom;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    std::string line;
    if (mem != nullptr && dib != nullptr && bits != nullptr) {
        HGDIOBJ old = SelectObject(mem, dib);
        const BOOL copied = BitBlt(mem, 0, 0, w, h, screen, origin.x, origin.y, SRCCOPY);
        GdiFlush();
        if (copied) {
            line = "{\"ev\":\"snap\",\"x\":" + std::to_string(origin.x) + ",\"y\":" + std::to_string(origin.y) +
                   ",\"w\":" + std::to_string(w) + ",\"h\":" + std::to_string(h) + ",\"bgrx\":\"" +
                   base64(static_cast<const std::uint8_t*>(bits), static_cast<std::size_t>(w) * h * 4) + "\"}";
        }
        SelectObject(mem, old);
    }
    if (dib != nullptr) DeleteObject(dib);
    if (mem != nullptr) DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    if (line.empty()) std::fprintf(stderr, "snap: %lu\n", GetLastError());
    else emit(line);
}

void clipError(const char* call) {
    emit(std::string("{\"ev\":\"clip-error\",\"call\":\"") + call + "\",\"error\":" + std::to_string(GetLastError()) +
         "}");
}

// Another program (the agent) may hold the clipboard for a moment.
bool openClipboard(HWND owner) {
    for (int i = 0; i < 50; ++i) {
        if (OpenClipboard(owner)) return true;
        Sleep(20);
    }
    clipError("OpenClipboard");
    return false;
}

void reportClipboard(HWND hwnd) {
    if (!openClipboard(hwnd)) return;
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    const auto* text = data != nullptr ? static_cast<const wchar_t*>(GlobalLock(data)) : nullptr;
    if (text == nullptr) {
        clipError("GetClipboardData");
    } else {
        emit("{\"ev\":\"clip\",\"text\":" + jsonString(text) + "}");
        GlobalUnlock(data);
    }
    CloseClipboard();
}

void copyText(HWND hwnd, const std::wstring& text) {
    if (!openClipboard(hwnd)) return;
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
    void* p = block != nullptr ? GlobalLock(block) : nullptr;
    if (p == nullptr) {
        clipError("GlobalAlloc");
    } else {
        std::memcpy(p, text.c_str(), bytes);
        GlobalUnlock(block);
        if (!EmptyClipboard()) {
            clipError("EmptyClipboard");
        } else if (SetClipboardData(CF_UNICODETEXT, block) == nullptr) {
            clipError("SetClipboardData");
        } else {
            block = nullptr;  // the clipboard owns it now
            emit("{\"ev\":\"copied\",\"text\":" + jsonString(text) + "}");
        }
    }
    if (block != nullptr) GlobalFree(block);
    CloseClipboard();
}

std::wstring fromUtf8(const std::string& text) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

void reportText() {
    const int n = GetWindowTextLengthW(edit);
    std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(edit, text.data(), n + 1)));
    emit("{\"ev\":\"text\",\"text\":" + jsonString(text) + "}");
}

LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_ERASEBKGND: {
        RECT r;
        GetClientRect(hwnd, &r);
        HBRUSH brush = CreateSolidBrush(background);
        FillRect(reinterpret_cast<HDC>(wp), &r, brush);
        DeleteObject(brush);
        return 1;
    }
    case WM_COMMAND:
        if (LOWORD(wp) == editId && HIWORD(wp) == EN_CHANGE) reportText();
        return 0;
    case msgColor:
        background = static_cast<COLORREF>(wp);
        RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        GdiFlush();
        emit("{\"ev\":\"color\",\"color\":\"" + hexColor(background) + "\"}");
        return 0;
    case msgReadClip:
        reportClipboard(hwnd);
        return 0;
    case msgCopy: {
        const std::unique_ptr<std::wstring> text(reinterpret_cast<std::wstring*>(lp));
        copyText(hwnd, *text);
        return 0;
    }
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

// Reads the driver's commands until standard input ends, then closes the
// window, which ends the message loop and with it the program.
void readCommands(HWND hwnd) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    std::string pending;
    char buf[256];
    DWORD got = 0;
    while (ReadFile(in, buf, sizeof buf, &got, nullptr) && got > 0) {
        pending.append(buf, got);
        for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.rfind("color ", 0) == 0 && line.size() == 12) {
                const unsigned long v = std::strtoul(line.c_str() + 6, nullptr, 16);
                PostMessageW(hwnd, msgColor, RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF), 0);
            } else if (line == "snap") {
                reportSnapshot(hwnd);
            } else if (line == "clip") {
                PostMessageW(hwnd, msgReadClip, 0, 0);
            } else if (line.rfind("copy ", 0) == 0) {
                auto text = std::make_unique<std::wstring>(fromUtf8(line.substr(5)));
                if (PostMessageW(hwnd, msgCopy, 0, reinterpret_cast<LPARAM>(text.get()))) text.release();
            }
        }
    }
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
}

}  // namespace

int main() {
    // Physical pixels, as the agent uses them.
    SetProcessDPIAware();
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = windowProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = L"OrloE2ETarget";
    if (!RegisterClassExW(&wc)) {
        std::fprintf(stderr, "RegisterClassExW: %lu\n", GetLastError());
        return 1;
    }

    // No close box: the window ends with the driver's input.
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_CLIPCHILDREN;
    RECT outer{clientX, clientY, clientX + clientW, clientY + clientH};
    AdjustWindowRectEx(&outer, style, FALSE, WS_EX_TOPMOST);
    HWND hwnd = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"Orlo E2E Ziel", style, outer.left, outer.top,
                                outer.right - outer.left, outer.bottom - outer.top, nullptr, nullptr, instance, nullptr);
    if (hwnd == nullptr) {
        std::fprintf(stderr, "CreateWindowExW: %lu\n", GetLastError());
        return 1;
    }
    edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, editRect.left,
                           editRect.top, editRect.right - editRect.left, editRect.bottom - editRect.top, hwnd,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(editId)), instance, nullptr);
    if (edit == nullptr) {
        std::fprintf(stderr, "CreateWindowExW(EDIT): %lu\n", GetLastError());
        return 1;
    }
    ShowWindow(hwnd, SW_SHOWNORMAL);
    UpdateWindow(hwnd);
    SetForegroundWindow(hwnd);
    GdiFlush();

    RECT client;
    GetClientRect(hwnd, &client);
    RECT editClient;
    GetClientRect(edit, &editClient);
    emit("{\"ev\":\"ready\",\"client\":" + jsonRect(hwnd, client) + ",\"edit\":" + jsonRect(edit, editClient) +
         ",\"color\":\"" + hexColor(background) + "\"}");

    std::thread reader(readCommands, hwnd);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_LBUTTONDOWN) {
            POINT p{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
            ClientToScreen(msg.hwnd, &p);
            emit("{\"ev\":\"click\",\"x\":" + std::to_string(p.x) + ",\"y\":" + std::to_string(p.y) +
                 ",\"edit\":" + (msg.hwnd == edit ? "true" : "false") + "}");
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    reader.join();
    return 0;
}
