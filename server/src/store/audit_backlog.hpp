// What happened to a running session (its acceptance, its end) must reach
// its audit entry even when the database is away for a moment: an update it
// refuses is kept, with the time it happened, and written again later, in
// order. The backlog is bounded; an entry whose end was dropped from it is
// closed at the node's next start as any open entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "store/audit.hpp"
#include "util/log_throttle.hpp"

namespace orlo::server {

class AuditBacklog {
public:
    AuditBacklog(AuditLog& audit, Clock& clock, std::size_t limit = 10000)
        : audit_(audit), clock_(clock), limit_(limit), log_(clock) {}

    // Write now, or keep for later when that fails (or older ones wait).
    void accepted(std::int64_t id);
    void ended(std::int64_t id, std::string_view reason);
    // Writes what was kept, oldest first, until the database refuses again.
    void retry();
    std::size_t waiting() const { return pending_.size(); }

private:
    struct Update {
        std::int64_t id;
        std::int64_t at;  // Unix seconds
        bool end;
        std::string reason;
    };
    Status write(const Update& u);
    void add(Update u);

    AuditLog& audit_;
    Clock& clock_;
    std::size_t limit_;
    LogThrottle log_;
    std::deque<Update> pending_;
};

}  // namespace orlo::server
