// The audit log: who worked on which device or support code, from when to
// when and why it ended; enrolments and reboots as single events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "storage.hpp"

namespace orlo::server {

namespace auditkind {
inline constexpr std::string_view Session = "session";
inline constexpr std::string_view Install = "install";
inline constexpr std::string_view Reboot = "reboot";
}  // namespace auditkind

struct AuditEntry {
    std::int64_t id = 0;
    std::string kind;
    std::string tech;    // empty for an enrolment
    std::string target;  // "device <id> (<name>)" or "code <code>"
    std::int64_t started = 0;
    std::optional<std::int64_t> ended;
    std::string reason;
};

class AuditLog {
public:
    AuditLog(Db& db, Clock& clock) : db_(db), clock_(clock) {}

    // Starts a session entry now; gives its id for sessionEnded.
    Result<std::int64_t> sessionStarted(std::string_view tech, std::string_view target);
    Status sessionEnded(std::int64_t id, std::string_view reason);
    // An event that starts and ends at once.
    Status event(std::string_view kind, std::string_view tech, std::string_view target, std::string_view reason = {});
    // The newest `limit` entries, newest first.
    Result<std::vector<AuditEntry>> recent(std::int64_t limit);

private:
    Db& db_;
    Clock& clock_;
};

}  // namespace orlo::server
