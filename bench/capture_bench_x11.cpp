// The X11 desktop's capture of a 1920x1080 screen next to the bare
// XShmGetImage of the same area on an Xvfb of the benchmark's own: on a
// still screen and on one that changes all over between captures (the
// change itself is not timed), the bare call also after such a change.
// bench/run turns the pairs into ratios.
#include <sys/ipc.h>
#include <sys/shm.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <optional>

#include "agent/desktop/desktop_x11.hpp"
#include "support/xvfb.hpp"

namespace orlo {
namespace {

constexpr int width = 1920;
constexpr int height = 1080;

test::Xvfb& server() {
    static test::Xvfb xvfb(width, height);
    return xvfb;
}

// A program of the customer's that repaints the whole screen: a window over
// all of it, filled with another colour each time.
class repainter {
public:
    repainter() : dpy_(XOpenDisplay(server().display().c_str())) {
        if (dpy_ == nullptr) return;
        XSetWindowAttributes attrs{};
        attrs.override_redirect = True;
        win_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, width, height, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect, &attrs);
        gc_ = XCreateGC(dpy_, win_, 0, nullptr);
        XMapRaised(dpy_, win_);
        XSync(dpy_, False);
    }
    ~repainter() {
        if (dpy_ == nullptr) return;
        XFreeGC(dpy_, gc_);
        XDestroyWindow(dpy_, win_);
        XCloseDisplay(dpy_);
    }
    bool ok() const { return dpy_ != nullptr; }
    void next() {
        XSetForeground(dpy_, gc_, (colour_ += 0x010203) & 0xFFFFFF);
        XFillRectangle(dpy_, win_, gc_, 0, 0, width, height);
        XSync(dpy_, False);
    }

private:
    Display* dpy_;
    Window win_ = 0;
    GC gc_ = nullptr;
    unsigned long colour_ = 0x204060;
};

void capture(benchmark::State& state, bool change) {
    if (server().display().empty()) return state.SkipWithError(server().skipReason().c_str());
    auto desk = openX11Desktop(server().display());
    if (!desk) return state.SkipWithError(desk.error().message().c_str());
    repainter screen;
    if (!screen.ok()) return state.SkipWithError("keine Verbindung");
    const Monitor m{.W = width, .H = height};
    Frame f;
    for (auto _ : state) {
        if (change) {
            state.PauseTiming();
            screen.next();
            state.ResumeTiming();
        }
        if (!(*desk)->Capture(m, f)) return state.SkipWithError("Capture fehlgeschlagen");
        benchmark::DoNotOptimize(f.Pix.data());
    }
    (*desk)->Close();
}

void BM_X11CaptureStill(benchmark::State& state) { capture(state, false); }
void BM_X11CaptureFullChange(benchmark::State& state) { capture(state, true); }

// With `change` the same repaint as before a whole-change capture: the
// server's own copy right after it, the closest reference for that capture
// (the repainted picture may still be on its way out of the caches).
void rawXShmGetImage(benchmark::State& state, bool change) {
    if (server().display().empty()) return state.SkipWithError(server().skipReason().c_str());
    std::optional<repainter> screen;
    if (change && !screen.emplace().ok()) return state.SkipWithError("keine Verbindung");
    // MIT-SHM here while an earlier benchmark's desktop may still be closing.
    const auto shared = sharingXlib();
    Display* dpy = XOpenDisplay(server().display().c_str());
    if (dpy == nullptr) return state.SkipWithError("keine Verbindung");
    const int scr = DefaultScreen(dpy);
    XShmSegmentInfo seg{};
    XImage* img = XShmCreateImage(dpy, DefaultVisual(dpy, scr), DefaultDepth(dpy, scr), ZPixmap, nullptr, &seg, width, height);
    seg.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(img->bytes_per_line) * img->height, IPC_CREAT | 0600);
    seg.shmaddr = img->data = static_cast<char*>(shmat(seg.shmid, nullptr, 0));
    XShmAttach(dpy, &seg);
    XSync(dpy, False);
    shmctl(seg.shmid, IPC_RMID, nullptr);
    for (auto _ : state) {
        if (change) {
            state.PauseTiming();
            screen->next();
            state.ResumeTiming();
        }
        XShmGetImage(dpy, DefaultRootWindow(dpy), img, 0, 0, AllPlanes);
        benchmark::DoNotOptimize(img->data);
    }
    XShmDetach(dpy, &seg);
    XSync(dpy, False);
    img->data = nullptr;
    XDestroyImage(img);
    shmdt(seg.shmaddr);
    XCloseDisplay(dpy);
}

void BM_RawXShmGetImage(benchmark::State& state) { rawXShmGetImage(state, false); }
void BM_RawXShmGetImageAfterChange(benchmark::State& state) { rawXShmGetImage(state, true); }

// The work happens in the X server and on the desktop's own thread, so the
// benchmark thread's CPU time says nothing: iterations go by wall time.
BENCHMARK(BM_X11CaptureStill)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_X11CaptureFullChange)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawXShmGetImage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawXShmGetImageAfterChange)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace orlo

BENCHMARK_MAIN();
