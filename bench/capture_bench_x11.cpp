// The X11 desktop's capture of a 1920x1080 screen next to the bare
// XShmGetImage of the same area on an Xvfb of the benchmark's own. bench/run
// turns the pair into a ratio.
#include <sys/ipc.h>
#include <sys/shm.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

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

void BM_X11Capture(benchmark::State& state) {
    if (server().display().empty()) return state.SkipWithError(server().skipReason().c_str());
    auto desk = openX11Desktop(server().display());
    if (!desk) return state.SkipWithError(desk.error().message().c_str());
    const Monitor m{.W = width, .H = height};
    Frame f;
    for (auto _ : state) {
        if (!(*desk)->Capture(m, f)) return state.SkipWithError("Capture fehlgeschlagen");
        benchmark::DoNotOptimize(f.Pix.data());
    }
    (*desk)->Close();
}

void BM_RawXShmGetImage(benchmark::State& state) {
    if (server().display().empty()) return state.SkipWithError(server().skipReason().c_str());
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

BENCHMARK(BM_X11Capture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawXShmGetImage)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orlo

BENCHMARK_MAIN();
