#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "agent/ui/fd_line_input.hpp"
#include "base/log.hpp"

namespace orlo {

namespace {

class FdLineInput final : public LineInput {
public:
    explicit FdLineInput(int fd) : fd_(fd) {
        if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    }
    ~FdLineInput() override {
        for (int end : wake_) {
            if (end >= 0) ::close(end);
        }
    }
    FdLineInput(const FdLineInput&) = delete;
    FdLineInput& operator=(const FdLineInput&) = delete;

    void discardPending() override {
        std::lock_guard lock(mu_);
        buffer_.clear();
        if (ownsTerminal()) ::tcflush(fd_, TCIFLUSH);
    }

    std::optional<std::string> readLine(const Context& ctx) override {
        std::lock_guard lock(mu_);
        // poll skips negative descriptors: it would wait for ever.
        if (fd_ < 0 || wake_[0] < 0) return std::nullopt;
        for (;;) {
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return line;
            }
            if (ended_) {
                if (buffer_.empty()) return std::nullopt;
                return std::exchange(buffer_, {});
            }
            if (ctx.done()) return std::nullopt;
            if (::isatty(fd_) && !ownsTerminal()) return std::nullopt;
            waitAndRead(ctx);
        }
    }

private:
    // True when `fd_` is a terminal whose foreground process group is ours;
    // a background process that reads or flushes it gets stopped.
    bool ownsTerminal() const { return ::isatty(fd_) && ::tcgetpgrp(fd_) == ::getpgrp(); }

    void waitAndRead(const Context& ctx) {
        // The wake-up byte is written on the cancelling thread; a byte left
        // from an earlier wait is drained below and costs one extra round.
        Registration wake = ctx.onCancel([this] {
            const char byte = 1;
            (void)!::write(wake_[1], &byte, 1);
        });
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        drainWake();
        if (ready < 0) {
            if (errno != EINTR) ended_ = true;
            return;
        }
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0) return;
        char chunk[512];
        const ssize_t got = ::read(fd_, chunk, sizeof chunk);
        if (got > 0) {
            buffer_.append(chunk, static_cast<std::size_t>(got));
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
            ended_ = true;
        }
    }

    void drainWake() {
        char bytes[16];
        while (::read(wake_[0], bytes, sizeof bytes) > 0) {
        }
    }

    const int fd_;
    int wake_[2] = {-1, -1};
    std::mutex mu_;  // one reader at a time
    std::string buffer_;
    bool ended_ = false;
};

}  // namespace

std::shared_ptr<LineInput> fdLineInput(int fd) { return std::make_shared<FdLineInput>(fd); }

}  // namespace orlo
