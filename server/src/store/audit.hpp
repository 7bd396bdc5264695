// The audit log: who worked on which device or support code, from where,
// from when to when and why it ended; logins, enrolments, restarts, device
// removals, installation tokens and account changes as single events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "store/storage.hpp"

namespace orlo::server {

namespace auditkind {
inline constexpr std::string_view Session = "session";
inline constexpr std::string_view Install = "install";
inline constexpr std::string_view Reboot = "reboot";
inline constexpr std::string_view Login = "login";
inline constexpr std::string_view LoginFailed = "login-failed";
inline constexpr std::string_view Logout = "logout";
inline constexpr std::string_view DeviceRemove = "device-remove";
inline constexpr std::string_view TokenCreate = "token-create";
inline constexpr std::string_view TokenRevoke = "token-revoke";
inline constexpr std::string_view UserAdd = "user-add";
inline constexpr std::string_view UserRemove = "user-remove";
inline constexpr std::string_view UserPasswd = "user-passwd";
inline constexpr std::string_view UserDisable = "user-disable";
inline constexpr std::string_view UserEnable = "user-enable";
}  // namespace auditkind

// The reason written into session entries that a stopped process left open.
inline constexpr std::string_view restartedReason = "Server neu gestartet";

struct AuditEntry {
    std::int64_t id = 0;
    std::string kind;
    std::string tech;    // empty for an enrolment and the command line
    std::string target;  // "Gerät <id>", "Code <code>", "Techniker <name>", "Konsole" …
    // The host name the agent reported for the target: the agent's word, not
    // the server's, so the console shows it labelled as such.
    std::string reportedName;
    std::int64_t started = 0;
    std::optional<std::int64_t> ended;
    std::string reason;
    std::optional<bool> consent;  // sessions: whether the customer was asked
    std::optional<std::int64_t> accepted;  // sessions: when the agent accepted
    std::string techAddr;
    std::string agentAddr;
    std::int64_t attempts = 1;  // failed logins folded into this entry
};

// Which entries the audit view asks for: each given condition must hold.
struct AuditFilter {
    std::string kind;
    std::string tech;
    std::string target;                   // exactly, e.g. "Gerät <id>"
    std::optional<std::int64_t> from;     // started at or after (Unix seconds)
    std::optional<std::int64_t> to;       // started before
    std::optional<std::int64_t> before;   // id below: the page after one ending there
    std::int64_t limit = 100;
};

// Failed logins from one address within this time of the first one count
// in one entry.
inline constexpr Duration failedLoginFold = std::chrono::minutes(15);

struct SessionStart {
    std::string_view tech;
    std::string_view target;
    std::string_view reportedName;
    bool consent = false;
    std::string_view techAddr;
    std::string_view agentAddr;
    std::string_view node;  // the server node that keeps the session
};

class AuditLog {
public:
    AuditLog(Db& db, Clock& clock) : db_(db), clock_(clock) {}

    // Starts a session entry now; gives its id for sessionAccepted and
    // sessionEnded.
    Result<std::int64_t> sessionStarted(const SessionStart& start);
    // `at`: Unix seconds, now when not given.
    Status sessionAccepted(std::int64_t id, std::optional<std::int64_t> at = {});
    Status sessionEnded(std::int64_t id, std::string_view reason, std::optional<std::int64_t> at = {});
    // Ends every session entry still open (left by a process that did not
    // stop cleanly) now with `reason`, but those of the nodes `running`;
    // gives how many.
    Result<std::int64_t> endOpenSessions(std::string_view reason, const std::vector<std::string>& running = {});
    // An event that starts and ends at once.
    Status event(std::string_view kind, std::string_view tech, std::string_view target, std::string_view reason = {},
                 std::string_view techAddr = {}, std::string_view reportedName = {}, std::string_view agentAddr = {});
    // A failed login of `name` from `address`: a new entry, or one more
    // attempt in the address's entry of the last `failedLoginFold`, so that
    // guessing cannot push everything else out of view.
    Status loginFailed(std::string_view name, std::string_view address, std::string_view reason = {});
    // The newest entries that pass `filter`, newest first.
    Result<std::vector<AuditEntry>> query(const AuditFilter& filter);
    Result<std::vector<AuditEntry>> recent(std::int64_t limit) { return query({.limit = limit}); }

private:
    Db& db_;
    Clock& clock_;
};

// Writes the event and logs a failure to write it.
void auditEvent(AuditLog& audit, std::string_view kind, std::string_view tech, std::string_view target,
                std::string_view reason = {}, std::string_view techAddr = {}, std::string_view reportedName = {});

}  // namespace orlo::server
