// Draws every state of the agent's windows and message boxes and saves each
// as a BMP file in the folder given as the only argument, for a person to
// check the layout and the texts. Needs a display (Xvfb under Wine).
#include <windows.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "agent/ui/message_box.hpp"
#include "agent/ui/quick_window.hpp"
#include "agent/ui/share_view.hpp"
#include "agent/ui/window.hpp"
#include "base/utf.hpp"
#include "ui_test_support.hpp"

namespace {

using namespace orlo;
using namespace std::chrono_literals;

std::wstring folder;

// Copies the window's rectangle from the screen into a 24-bit BMP file.
void shoot(HWND hwnd, const wchar_t* name) {
    std::this_thread::sleep_for(500ms);  // let the window paint
    RECT r{};
    GetWindowRect(hwnd, &r);
    const int w = r.right - r.left, h = r.bottom - r.top;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = h;  // bottom-up, as BMP files store it
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    GdiFlush();
    const DWORD stride = ((w * 3 + 3) / 4) * 4, size = stride * h;
    BITMAPFILEHEADER fh{};
    fh.bfType = 0x4D42;
    fh.bfOffBits = sizeof(fh) + sizeof(BITMAPINFOHEADER);
    fh.bfSize = fh.bfOffBits + size;
    const std::wstring path = folder + L"\\" + name + L".bmp";
    if (FILE* f = _wfopen(path.c_str(), L"wb")) {
        fwrite(&fh, sizeof(fh), 1, f);
        fwrite(&bi.bmiHeader, sizeof(BITMAPINFOHEADER), 1, f);
        fwrite(bits, 1, size, f);
        fclose(f);
    }
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
}

// Shoots the message box that `show` opens, then presses `button` on it.
void shootBox(const std::function<void()>& show, const wchar_t* name, int button) {
    std::thread t(show);
    const auto boxes = uitest::waitForBoxes(1);
    if (!boxes.empty()) {
        shoot(boxes[0].hwnd, name);
        uitest::press(boxes[0].hwnd, button);
    }
    t.join();
    uitest::eventually([] { return uitest::openBoxes().empty(); });
}

RGBAImage testPicture(int w, int h) {
    RGBAImage img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = img.Pix.data() + (static_cast<std::size_t>(y) * w + x) * 4;
            const bool frame = x < 16 || y < 16 || x >= w - 16 || y >= h - 16;
            p[0] = frame ? 255 : static_cast<std::uint8_t>(x * 255 / w);
            p[1] = frame ? 255 : static_cast<std::uint8_t>(y * 255 / h);
            p[2] = frame ? 0 : 160;
            p[3] = 255;
        }
    }
    return img;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Aufruf: win32_ui_shots <Ordner>\n");
        return 2;
    }
    folder = argv[1];
    CreateDirectoryW(folder.c_str(), nullptr);

    auto ui = NewQuickUI([] {});
    HWND dialog = ui->dialog().hwnd;
    shoot(dialog, L"quick-1-connecting");
    ui->SetCode("123456789", std::nullopt);
    ui->SetStatus("Nennen Sie diesen Code Ihrem Techniker.");
    shoot(dialog, L"quick-2-code");
    ui->SetCode("", std::nullopt);
    ui->SetStatus("Keine Verbindung zum Server – neuer Versuch …");
    shoot(dialog, L"quick-3-no-code");
    ui->SessionsChanged({"Anna Müller"}, [] {});
    shoot(dialog, L"quick-4-one-technician");
    ui->SessionsChanged({"Anna Müller", "Björn Öztürk", "Cem"}, [] {});
    shoot(dialog, L"quick-5-three-technicians");
    ui->SessionsChanged({}, [] {});
    shoot(dialog, L"quick-6-session-ended");
    ui->Close();

    shootBox([] { askConsent("Anna Müller", 60s); }, L"box-consent", IDNO);
    shootBox([] { notify("Die Fernwartung durch Anna Müller wurde beendet."); }, L"box-notice", IDOK);
    shootBox([] { Message("Installation fehlgeschlagen\n\nDienst anlegen: Zugriff verweigert.", true); },
             L"box-error", IDOK);

    const layout dialogLayout{.title = "Orlo Support – Fernwartung", .banner = false,
                              .top = "Ihr Support-Code:", .big = "123 456 789",
                              .small = "Verbindung zum Server wird aufgebaut …", .button = "Beenden"};
    for (double scale : {1.25, 1.5}) {
        auto w = newWindowScaled(nullptr, nullptr, dialogLayout, scale);
        shoot(w->hwnd, scale == 1.25 ? L"dialog-120dpi" : L"dialog-144dpi");
        w->destroy();
    }
    auto banner = newWindow(nullptr, nullptr,
                            {.title = "Fernwartung aktiv – Orlo Support", .banner = true,
                             .top = "Fernwartung aktiv", .big = "",
                             .small = "Techniker (2): Anna und Björn\nseit 09:03 Uhr", .button = "Trennen"});
    shoot(banner->hwnd, L"banner-geometry");
    banner->destroy();

    shareStart("Anna Müller", [] {});
    HWND viewer = FindWindowW(L"OrloSupportShareView", nullptr);
    shoot(viewer, L"viewer-empty");
    shareFrame(testPicture(1280, 1024));
    shoot(viewer, L"viewer-picture");
    shareStop();
    return 0;
}
