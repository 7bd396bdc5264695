#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "app/interrupt.hpp"
#include "base/format.hpp"

namespace orlo {

namespace {

// A signal handler may do almost nothing: it writes the signal's number into
// a pipe, and the watch's thread does the rest. The pipe lives as long as the
// process, so a handler still running while a watch ends never writes into a
// closed descriptor.
int wakePipe[2] = {-1, -1};
std::once_flag pipeMade;
// Written by the watch's owner to end its thread.
constexpr char stopByte = 0;

struct SavedHandlers {
    struct sigaction interrupt {};
    struct sigaction terminate {};
};
SavedHandlers saved;
std::atomic<bool> watching{false};

extern "C" void onSignal(int sig) {
    const int savedErrno = errno;
    const char byte = static_cast<char>(sig);
    (void)!::write(wakePipe[1], &byte, 1);
    errno = savedErrno;
}

Status makePipe() {
    std::call_once(pipeMade, [] {
        if (::pipe2(wakePipe, O_CLOEXEC) != 0) {
            wakePipe[0] = wakePipe[1] = -1;
            return;
        }
        // The handler must never block, even if nobody reads for a while; the
        // reading end is drained at every start.
        for (int end : wakePipe) ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
    });
    if (wakePipe[0] < 0) return fail(format("pipe2: %s", std::strerror(errno)));
    return {};
}

// Drops bytes of signals that arrived while an earlier watch was ending.
void drainPipe() {
    char bytes[64];
    while (::read(wakePipe[0], bytes, sizeof bytes) > 0) {
    }
}

void writeStop() {
    for (;;) {
        if (::write(wakePipe[1], &stopByte, 1) == 1) return;
        // The pipe is full of signal bytes the thread is still reading.
        if (errno != EAGAIN && errno != EINTR) return;
        ::usleep(1000);
    }
}

}  // namespace

Result<std::unique_ptr<InterruptWatch>> InterruptWatch::start(std::function<void()> onInterrupt) {
    if (auto made = makePipe(); !made) return fail(made.error());
    if (watching.exchange(true)) return fail(std::string("Es läuft bereits eine Überwachung von Strg+C"));

    drainPipe();
    std::unique_ptr<InterruptWatch> watch(new InterruptWatch(std::move(onInterrupt)));
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGINT, &action, &saved.interrupt) != 0 || ::sigaction(SIGTERM, &action, &saved.terminate) != 0) {
        const int err = errno;
        ::sigaction(SIGINT, &saved.interrupt, nullptr);
        watching = false;
        return fail(format("sigaction: %s", std::strerror(err)));
    }
    watch->thread_ = std::thread([raw = watch.get()] { raw->watch(); });
    return watch;
}

InterruptWatch::InterruptWatch(std::function<void()> onInterrupt) : onInterrupt_(std::move(onInterrupt)) {}

InterruptWatch::~InterruptWatch() {
    ::sigaction(SIGINT, &saved.interrupt, nullptr);
    ::sigaction(SIGTERM, &saved.terminate, nullptr);
    if (thread_.joinable()) {
        writeStop();
        thread_.join();
    }
    watching = false;
}

void InterruptWatch::watch() {
    for (;;) {
        pollfd readable{wakePipe[0], POLLIN, 0};
        if (::poll(&readable, 1, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        char bytes[64];
        const ssize_t got = ::read(wakePipe[0], bytes, sizeof bytes);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (got <= 0) return;
        for (ssize_t i = 0; i < got; ++i) {
            if (bytes[i] == stopByte) return;
            onInterrupt_();
        }
    }
}

}  // namespace orlo
