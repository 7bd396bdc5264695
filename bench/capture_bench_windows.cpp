// capture_bench: the agent's screen capture next to the least any capture of
// the same screen costs, in one run, so that the ratios say what the capture
// adds whatever the machine. Under Wine the absolute times say little: Wine's
// GDI is far slower than Windows'.
//
//   capture_bench.exe [--iterations=N]
//
// Measures, interleaved, N times each after a short warm-up:
//   Capture  orlo::Open()->Capture of the primary monitor into one reused Frame
//   inline   the calls a capture has to make, in a row on the calling thread:
//            the input desktop's check, GetDC, BitBlt, the cursor drawn in,
//            GdiFlush, one copy into a Frame, ReleaseDC
//   BitBlt   a raw BitBlt of the same rectangle into a DIB section, GdiFlush
//   worker   SecureDesktop(): one round trip to the desktop worker, for scale
// and prints the medians (and minima) and the ratios: inline / BitBlt is what
// the steps besides the BitBlt cost, Capture / inline what the worker and the
// code around the calls add. On a loaded machine the worker's round trip waits
// for the scheduler twice, which the minima show least.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

#include "agent/desktop/desktop.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int warmup = 3;

// A top-down 32-bit DIB section of the rectangle in a memory DC that lives for
// the whole run, and the screen's DC that the raw BitBlt keeps.
class blitTarget {
public:
    bool open(const orlo::Monitor& m) {
        x_ = static_cast<int>(m.X);
        y_ = static_cast<int>(m.Y);
        w_ = static_cast<int>(m.W);
        h_ = static_cast<int>(m.H);
        screen_ = GetDC(nullptr);
        if (screen_ == nullptr) return false;
        mem_ = CreateCompatibleDC(screen_);
        if (mem_ == nullptr) return false;
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = w_;
        info.bmiHeader.biHeight = -h_;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        dib_ = CreateDIBSection(screen_, &info, DIB_RGB_COLORS, &bits_, nullptr, 0);
        if (dib_ == nullptr || bits_ == nullptr) return false;
        SelectObject(mem_, dib_);
        return true;
    }

    // The least a capture costs.
    bool blit() {
        const bool ok = BitBlt(mem_, 0, 0, w_, h_, screen_, x_, y_, SRCCOPY) != 0;
        GdiFlush();
        return ok;
    }

    // What Capture does, without its worker: every call it has to make.
    bool captureInline(orlo::Frame& f) {
        inputDesktopName();
        HDC screen = GetDC(nullptr);
        if (screen == nullptr) return false;
        const bool ok = BitBlt(mem_, 0, 0, w_, h_, screen, x_, y_, SRCCOPY) != 0;
        if (ok) {
            drawCursor();
            GdiFlush();
            f.Ensure(w_, h_);
            std::memcpy(f.Pix.data(), bits_, static_cast<std::size_t>(4) * w_ * h_);
        }
        ReleaseDC(nullptr, screen);
        return ok;
    }

    ~blitTarget() {
        if (mem_ != nullptr) DeleteDC(mem_);
        if (dib_ != nullptr) DeleteObject(dib_);
        if (screen_ != nullptr) ReleaseDC(nullptr, screen_);
    }

private:
    // Which desktop gets input now: the check before every capture.
    static void inputDesktopName() {
        HDESK desk = OpenInputDesktop(0, FALSE, MAXIMUM_ALLOWED);
        if (desk == nullptr) return;
        wchar_t name[128];
        DWORD needed = 0;
        GetUserObjectInformationW(desk, UOI_NAME, name, sizeof name, &needed);
        CloseDesktop(desk);
    }

    void drawCursor() {
        CURSORINFO ci{};
        ci.cbSize = sizeof(ci);
        if (!GetCursorInfo(&ci) || (ci.flags & CURSOR_SHOWING) == 0 || ci.hCursor == nullptr) return;
        ICONINFO icon{};
        if (!GetIconInfo(ci.hCursor, &icon)) return;
        DrawIconEx(mem_, ci.ptScreenPos.x - static_cast<int>(icon.xHotspot) - x_,
                   ci.ptScreenPos.y - static_cast<int>(icon.yHotspot) - y_, ci.hCursor, 0, 0, 0, nullptr, DI_NORMAL);
        if (icon.hbmMask != nullptr) DeleteObject(icon.hbmMask);
        if (icon.hbmColor != nullptr) DeleteObject(icon.hbmColor);
    }

    int x_ = 0, y_ = 0, w_ = 0, h_ = 0;
    HDC screen_ = nullptr;
    HDC mem_ = nullptr;
    HBITMAP dib_ = nullptr;
    void* bits_ = nullptr;
};

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

template <class F>
double timed(F&& f) {
    const auto start = Clock::now();
    f();
    return millis(Clock::now() - start);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double least(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

bool underWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

int run(int iterations) {
    auto desk = orlo::Open();
    if (!desk) {
        std::fprintf(stderr, "Open: %s\n", desk.error().message().c_str());
        return 1;
    }
    auto monitors = (*desk)->Monitors();
    if (!monitors) {
        std::fprintf(stderr, "Monitors: %s\n", monitors.error().message().c_str());
        return 1;
    }
    const orlo::Monitor m = monitors->front();
    std::printf("monitor %s %lldx%lld at %lld,%lld%s\n", m.Name.c_str(), static_cast<long long>(m.W),
                static_cast<long long>(m.H), static_cast<long long>(m.X), static_cast<long long>(m.Y),
                underWine() ? " (Wine)" : "");

    blitTarget target;
    if (!target.open(m)) {
        std::fprintf(stderr, "DIB section set-up failed: %lu\n", GetLastError());
        return 1;
    }
    orlo::Frame frame, inlineFrame;
    bool failed = false;
    auto capture = [&] {
        if (auto st = (*desk)->Capture(m, frame); !st) {
            std::fprintf(stderr, "Capture: %s\n", st.error().message().c_str());
            failed = true;
        }
    };
    auto inlined = [&] {
        if (!target.captureInline(inlineFrame)) {
            std::fprintf(stderr, "BitBlt (inline): %lu\n", GetLastError());
            failed = true;
        }
    };
    auto blit = [&] {
        if (!target.blit()) {
            std::fprintf(stderr, "BitBlt: %lu\n", GetLastError());
            failed = true;
        }
    };
    auto worker = [&] { (void)(*desk)->SecureDesktop(); };

    std::vector<double> tCapture, tInline, tBlit, tWorker;
    for (int i = -warmup; i < iterations && !failed; ++i) {
        // Rotating the order lets load that comes and goes hit every side.
        double c = 0, n = 0, b = 0;
        switch (i % 3 < 0 ? i % 3 + 3 : i % 3) {
        case 0:
            c = timed(capture), n = timed(inlined), b = timed(blit);
            break;
        case 1:
            n = timed(inlined), b = timed(blit), c = timed(capture);
            break;
        default:
            b = timed(blit), c = timed(capture), n = timed(inlined);
            break;
        }
        const double w = timed(worker);
        if (i < 0) continue;
        tCapture.push_back(c);
        tInline.push_back(n);
        tBlit.push_back(b);
        tWorker.push_back(w);
    }
    (*desk)->Close();
    if (failed) return 1;

    auto row = [](const char* what, const std::vector<double>& v) {
        std::printf("%-40s %6.2f ms %6.2f ms\n", what, median(v), least(v));
    };
    auto ratio = [](const char* what, const std::vector<double>& a, const std::vector<double>& b) {
        std::printf("%-40s %8.2fx %8.2fx\n", what, median(a) / median(b), least(a) / least(b));
    };
    std::printf("%-40s %9s %9s   (%d each)\n", "", "median", "minimum", iterations);
    row("Capture into a reused Frame", tCapture);
    row("the same calls inline", tInline);
    row("raw BitBlt into a DIB section", tBlit);
    row("worker round trip (SecureDesktop)", tWorker);
    std::printf("\n");
    ratio("Capture / raw BitBlt", tCapture, tBlit);
    ratio("inline / raw BitBlt", tInline, tBlit);
    ratio("Capture / inline", tCapture, tInline);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int iterations = 40;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--iterations=")) {
            iterations = std::atoi(argv[i] + 13);
        } else {
            iterations = 0;
        }
    }
    if (iterations < 1) {
        std::fputs("usage: capture_bench [--iterations=N]\n", stderr);
        return 2;
    }
    // Under Wine a screen BitBlt on the process's first thread costs about
    // three times what it costs on any other; the agent captures on its
    // desktop worker, so the comparison runs off the first thread as well.
    int rc = 1;
    std::thread([&] { rc = run(iterations); }).join();
    return rc;
}
