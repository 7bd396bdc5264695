#include "base/log.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "base/clock.hpp"

#ifdef _WIN32
#include "base/utf.hpp"
#endif

namespace orlo {

namespace {

class Logger {
public:
    void write(std::string_view line) {
        std::lock_guard lock(mu_);
        if (sink_) {
            sink_(line);
            return;
        }
        std::FILE* f = file_ ? file_ : stderr;
        std::fwrite(line.data(), 1, line.size(), f);
        std::fflush(f);
    }

    void useFile(std::FILE* f) {
        std::lock_guard lock(mu_);
        closeFile();
        file_ = f;
        sink_ = nullptr;
    }

    void useSink(LogSink sink) {
        std::lock_guard lock(mu_);
        closeFile();
        sink_ = std::move(sink);
    }

private:
    void closeFile() {
        if (file_) std::fclose(file_);
        file_ = nullptr;
    }

    std::mutex mu_;
    std::FILE* file_ = nullptr;  // null: standard error
    LogSink sink_;
};

// Never destroyed: threads may still log while static objects are torn down
// at exit, and the log file stays open until the process ends.
Logger& logger() {
    static Logger* instance = new Logger;
    return *instance;
}

std::tm localNow() { return localTime(std::chrono::system_clock::now()); }

std::FILE* openLogFile(const std::string& path, LogFileMode mode) {
    // Binary mode: lines end in a bare line feed on every system.
    const bool truncate = mode == LogFileMode::Truncate;
#ifdef _WIN32
    const Result<std::u16string> wpath = toUtf16(path);
    if (!wpath) {
        errno = EINVAL;
        return nullptr;
    }
    return _wfopen(wide(*wpath), truncate ? L"wb" : L"ab");
#else
    return std::fopen(path.c_str(), truncate ? "wb" : "ab");
#endif
}

}  // namespace

std::string formatLogLine(const std::tm& when, std::string_view msg) {
    char stamp[32];
    const int n = std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", when.tm_year + 1900,
                                when.tm_mon + 1, when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec);
    std::string line;
    line.reserve(static_cast<std::size_t>(n) + msg.size() + 1);
    line.append(stamp, static_cast<std::size_t>(n));
    line += msg;
    if (msg.empty() || msg.back() != '\n') line += '\n';
    return line;
}

void logLine(std::string_view msg) { logger().write(formatLogLine(localNow(), msg)); }

Status logToFile(const std::string& path, LogFileMode mode) {
    errno = 0;
    std::FILE* f = openLogFile(path, mode);
    if (f == nullptr) {
        const int err = errno;
        return fail(format("Logdatei %s öffnen: %s", path, err ? std::generic_category().message(err) : std::string("unbekannter Fehler")));
    }
    logger().useFile(f);
    return {};
}

void logToStderr() { logger().useFile(nullptr); }

void logToSink(LogSink sink) { logger().useSink(std::move(sink)); }

void LogOnce::operator()(std::string_view text) {
    std::lock_guard lock(mu_);
    if (last_ && *last_ == text) return;
    last_ = std::string(text);
    logLine(text);
}

LogCapture::LogCapture() {
    logToSink([this](std::string_view line) {
        // Date and time take the first 20 characters ("2026/12/16 05:07:09 ").
        line.remove_prefix(std::min<std::size_t>(20, line.size()));
        if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
        std::lock_guard lock(mu_);
        messages_.emplace_back(line);
    });
}

LogCapture::~LogCapture() { logToStderr(); }

std::vector<std::string> LogCapture::messages() const {
    std::lock_guard lock(mu_);
    return messages_;
}

bool LogCapture::contains(std::string_view part) const {
    std::lock_guard lock(mu_);
    for (const std::string& m : messages_) {
        if (m.find(part) != std::string::npos) return true;
    }
    return false;
}

}  // namespace orlo
