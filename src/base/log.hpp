// The process-wide logger: every line is "YYYY/MM/DD hh:mm:ss message" in
// local time. The run mode picks the destination once at start (standard
// error unless told otherwise); lines are written whole, never interleaved.
#pragma once

#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/format.hpp"

namespace orlo {

// Writes "date time msg" and a line feed unless `msg` already ends with one.
void logLine(std::string_view msg);

template <class... Args>
void logf(std::string_view fmt, const Args&... args) {
    logLine(format(fmt, args...));
}

enum class LogFileMode { Append, Truncate };

// Sends all later lines to the file at `path` (UTF-8), created if missing.
// On failure the destination stays as it was and the error says why.
Status logToFile(const std::string& path, LogFileMode mode = LogFileMode::Append);

// Sends all later lines to standard error (the default).
void logToStderr();

// Hands every later line (with date, time and line feed) to `sink`, called
// while the logger's lock is held: the sink must not log itself.
using LogSink = std::function<void(std::string_view line)>;
void logToSink(LogSink sink);

// The line as written for `msg` at the local time `when`.
std::string formatLogLine(const std::tm& when, std::string_view msg);

// Logs a text only when it differs from the last text this object logged, so
// a failure that repeats every cycle shows once until something else happens.
class LogOnce {
public:
    void operator()(std::string_view text);
    void log(std::string_view text) { (*this)(text); }

private:
    std::mutex mu_;
    std::optional<std::string> last_;
};

// For tests: collects the messages (without date, time and the final line
// feed) logged while it lives; sends the log back to standard error after.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> messages() const;
    // True when some message contains `part`.
    bool contains(std::string_view part) const;

private:
    mutable std::mutex mu_;
    std::vector<std::string> messages_;
};

}  // namespace orlo
