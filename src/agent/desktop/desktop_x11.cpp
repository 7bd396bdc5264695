// The X11 desktop's connection: opening, the worker and clipboard threads,
// Close, and the monitors from XRandR.

#include <algorithm>

#include "agent/desktop/desktop_x11.hpp"
#include "base/log.hpp"

namespace orlo {
namespace {

class x11Desktop final : public Desktop {
public:
    x11Desktop(std::shared_ptr<x11Thread> worker, std::shared_ptr<x11Screen> screen, std::shared_ptr<x11Thread> clipThread,
               std::shared_ptr<x11Clipboard> clip)
        : worker_(std::move(worker)), screen_(std::move(screen)), clipThread_(std::move(clipThread)), clip_(std::move(clip)) {}
    ~x11Desktop() override { Close(); }

    Status Capture(const Monitor& m, Frame& f) override {
        if (m.W <= 0 || m.H <= 0) return fail(std::string(desktopmsg::InvalidMonitor));
        return onWorker([&] { return screen_->capture(m, f); });
    }
    Status Input(const InputEvent& ev, const Monitor& m) override {
        return onWorker([&] { return screen_->input(ev, m); });
    }
    Result<std::vector<Monitor>> Monitors() override {
        Result<std::vector<Monitor>> out = fail(std::string(desktopmsg::Closed));
        (void)onWorker([&]() -> Status {
            out = screen_->monitors();
            return {};
        });
        return out;
    }
    // X has no separate desktop for logon or consent prompts that would shut
    // the session out.
    bool SecureDesktop() override { return false; }
    Status TypeText(std::string_view text) override {
        return onWorker([&] { return screen_->typeText(text); });
    }

    Result<std::vector<std::string>> ClipboardFiles() override {
        Result<std::vector<std::string>> out = fail(std::string(desktopmsg::ClipboardClosed));
        (void)onClipboard([&]() -> Status {
            out = clip_->files();
            return {};
        });
        return out;
    }
    std::uint32_t ClipboardSeq() override { return clip_->seq.load(); }
    Result<std::string> GetClipboard() override {
        Result<std::string> out = fail(std::string(desktopmsg::ClipboardClosed));
        (void)onClipboard([&]() -> Status {
            out = clip_->text();
            return {};
        });
        return out;
    }
    Status SetClipboard(std::string_view text) override {
        return onClipboard([&] { return clip_->setText(text); });
    }
    Status SetClipboardFiles(const std::vector<std::string>& paths) override {
        if (paths.empty()) return fail(std::string(desktopmsg::NoFiles));
        return onClipboard([&] { return clip_->setFiles(paths); });
    }

    void Close() override {
        worker_->quit();
        clipThread_->quit();
    }

private:
    Status onWorker(const std::function<Status()>& request) {
        Status result;
        if (!worker_->submit([&] { result = request(); })) return fail(std::string(desktopmsg::Closed));
        return result;
    }
    Status onClipboard(const std::function<Status()>& request) {
        Status result;
        if (!clipThread_->submit([&] { result = request(); })) return fail(std::string(desktopmsg::ClipboardClosed));
        return result;
    }

    std::shared_ptr<x11Thread> worker_;
    std::shared_ptr<x11Screen> screen_;
    std::shared_ptr<x11Thread> clipThread_;
    std::shared_ptr<x11Clipboard> clip_;
};

std::shared_ptr<x11Screen> newScreen(Display* dpy) {
    auto s = std::make_shared<x11Screen>();
    s->dpy = dpy;
    s->root = DefaultRootWindow(dpy);
    int major = 0, minor = 0, event = 0, error = 0;
    int pixmaps = False;
    // A remote display cannot share memory with us; the plain transfer works.
    s->haveShm = XShmQueryVersion(dpy, &major, &minor, &pixmaps) == True;
    s->haveXFixes = XFixesQueryExtension(dpy, &event, &error) == True;
    // Changes are collected into XFixes regions.
    s->haveDamage = s->haveXFixes && XDamageQueryExtension(dpy, &event, &error) == True;
    s->haveRandr = XRRQueryExtension(dpy, &event, &error) == True && XRRQueryVersion(dpy, &major, &minor) != 0 &&
                   (major > 1 || (major == 1 && minor >= 5));
    return s;
}

}  // namespace

Result<std::vector<Monitor>> x11Screen::monitors() {
    std::vector<Monitor> found;
    if (haveRandr) {
        int n = 0;
        XRRMonitorInfo* list = XRRGetMonitors(dpy, root, True, &n);
        for (int i = 0; i < n; ++i) {
            const XRRMonitorInfo& info = list[i];
            if (info.width <= 0 || info.height <= 0) continue;
            std::string name;
            if (char* text = XGetAtomName(dpy, info.name)) {
                name = text;
                XFree(text);
            }
            found.push_back({.Name = std::move(name), .X = info.x, .Y = info.y, .W = info.width, .H = info.height,
                             .Primary = info.primary != 0});
        }
        if (list != nullptr) XRRFreeMonitors(list);
    }
    if (found.empty()) {
        // Without RandR monitors the root window is the one screen.
        XWindowAttributes attrs{};
        if (!XGetWindowAttributes(dpy, root, &attrs)) return fail("XGetWindowAttributes fehlgeschlagen");
        found.push_back({.Name = DisplayString(dpy), .W = attrs.width, .H = attrs.height, .Primary = true});
    }
    if (std::none_of(found.begin(), found.end(), [](const Monitor& m) { return m.Primary; })) found.front().Primary = true;
    return MonitorsSorted(std::move(found));
}

namespace {

// The connections and threads of a new desktop, made under the shared Xlib
// lock; what it opened and did not hand to a running thread is left in
// `unused` for the caller to close.
Result<std::shared_ptr<Desktop>> makeX11Desktop(const std::string& display, std::vector<Display*>& unused) {
    const auto shared = sharingXlib();
    auto worker = x11Thread::connect(display);
    if (!worker) return fail(worker.error());
    unused.push_back((*worker)->dpy);
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension((*worker)->dpy, &event, &error, &major, &minor)) {
        return fail("X-Server " + display + " hat kein XTEST");
    }
    auto clipThread = x11Thread::connect(display);
    if (!clipThread) return fail(clipThread.error());
    unused.push_back((*clipThread)->dpy);

    auto screen = newScreen((*worker)->dpy);
    // Asked on the worker's own thread only, which the thread object outlives.
    screen->closing = [thread = worker->get()] { return thread->quitting(); };
    auto clip = std::make_shared<x11Clipboard>(*clipThread);
    if (auto st = clip->setUp(); !st) return fail(st.error());
    if (auto st = (*worker)->start(nullptr, [screen] {
            screen->freeImage();
            screen->returnBorrowedKeys();
        });
        !st) {
        return fail(st.error());
    }
    unused.erase(unused.begin());  // the worker closes its own from now on
    if (auto st = (*clipThread)->start([clip](XEvent& ev) { clip->handle(ev); }, nullptr); !st) {
        (*worker)->quit();
        return fail(st.error());
    }
    unused.clear();
    return std::make_shared<x11Desktop>(*worker, screen, *clipThread, clip);
}

}  // namespace

Result<std::shared_ptr<Desktop>> openX11Desktop(const std::string& display) {
    std::vector<Display*> unused;
    auto desk = makeX11Desktop(display, unused);
    for (Display* dpy : unused) closeDisplay(dpy);
    return desk;
}

}  // namespace orlo
