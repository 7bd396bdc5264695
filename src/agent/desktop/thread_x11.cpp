// The thread that owns one X connection and the process's X error handlers.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "agent/desktop/desktop_x11.hpp"
#include "base/log.hpp"

namespace orlo {
namespace {

thread_local int lastXError = 0;

int recordXError(Display*, XErrorEvent* ev) {
    lastXError = ev->error_code;
    return 0;
}

// The default ends the process when a connection breaks; a lost X server
// only ends the desktop that used it (its calls fail from then on).
int logXIOError(Display*) {
    logLine("X-Server-Verbindung verloren");
    return 0;
}
void keepRunning(Display*, void*) {}

void installXErrorHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        XSetErrorHandler(recordXError);
        XSetIOErrorHandler(logXIOError);
    });
}

}  // namespace

int takeXError() {
    return std::exchange(lastXError, 0);
}

namespace {
// Never destroyed: desktop threads may still close their connections while
// the process ends.
std::shared_mutex& xlibLock() {
    static auto* lock = new std::shared_mutex;
    return *lock;
}
}  // namespace

std::shared_lock<std::shared_mutex> sharingXlib() {
    return std::shared_lock(xlibLock());
}

void closeDisplay(Display* dpy) {
    std::unique_lock alone(xlibLock());
    XCloseDisplay(dpy);
}

Result<std::shared_ptr<x11Thread>> x11Thread::connect(const std::string& display) {
    installXErrorHandlers();
    Display* dpy = XOpenDisplay(display.c_str());
    if (dpy == nullptr) return fail("X-Server " + display + " nicht erreichbar");
    XSetIOErrorExitHandler(dpy, keepRunning, nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        // No extension has touched this connection yet: closing it needs no
        // lock (and the caller may hold it shared).
        XCloseDisplay(dpy);
        return fail("pipe: " + std::system_category().message(errno));
    }
    return std::shared_ptr<x11Thread>(new x11Thread(dpy, fds[0], fds[1]));
}

x11Thread::x11Thread(Display* d, int wakeRead, int wakeWrite) : dpy(d), wakeRead_(wakeRead), wakeWrite_(wakeWrite) {
    // The pipe lives as long as this object; a full pipe wakes already.
    reqs_.onOffer([fd = wakeWrite_] { [[maybe_unused]] auto n = write(fd, "w", 1); });
}

x11Thread::~x11Thread() {
    close(wakeRead_);
    close(wakeWrite_);
}

Status x11Thread::start(eventHandler onEvent, std::function<void()> onEnd) {
    onEvent_ = std::move(onEvent);
    onEnd_ = std::move(onEnd);
    try {
        std::thread([self = shared_from_this()] { self->loop(); }).detach();
    } catch (const std::system_error& e) {
        reqs_.quit();
        onEvent_ = nullptr;
        onEnd_ = nullptr;
        return fail(std::string("X11-Thread nicht gestartet: ") + e.what());
    }
    return {};
}

bool x11Thread::submit(const std::function<void()>& fn) {
    return reqs_.submit(fn);
}

void x11Thread::quit() {
    reqs_.quit();
}

bool x11Thread::quitting() const { return reqs_.quitting(); }

void x11Thread::dispatchPending() {
    while (XPending(dpy) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (onEvent_) onEvent_(ev);
    }
}

void x11Thread::loop() {
    const int xfd = ConnectionNumber(dpy);
    while (!reqs_.quitting()) {
        {
            const auto shared = sharingXlib();
            dispatchPending();
            if (reqs_.serveReady()) continue;
        }
        pollfd fds[2] = {{.fd = xfd, .events = POLLIN}, {.fd = wakeRead_, .events = POLLIN}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
        if (fds[0].revents & (POLLHUP | POLLERR)) break;
        char drain[64];
        while (read(wakeRead_, drain, sizeof drain) > 0) {
        }
    }
    reqs_.quit();
    if (onEnd_) {
        const auto shared = sharingXlib();
        onEnd_();
    }
    closeDisplay(dpy);
    // The handlers may hold what holds this thread.
    onEvent_ = nullptr;
    onEnd_ = nullptr;
}

bool x11Thread::waitForEvent(const std::function<bool(const XEvent&)>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const int xfd = ConnectionNumber(dpy);
    for (;;) {
        while (XPending(dpy) > 0) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (done(ev)) return true;
            if (onEvent_) onEvent_(ev);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fd{.fd = xfd, .events = POLLIN};
        const int n = poll(&fd, 1, static_cast<int>(left.count()));
        if (n < 0 && errno != EINTR) return false;
        if (fd.revents & (POLLHUP | POLLERR)) return false;
    }
}

}  // namespace orlo
