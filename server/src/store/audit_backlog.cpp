#include "store/audit_backlog.hpp"

#include "base/format.hpp"
#include "base/log.hpp"
#include "util/unix_time.hpp"

namespace orlo::server {

Status AuditBacklog::write(const Update& u) {
    return u.end ? audit_.sessionEnded(u.id, u.reason, u.at) : audit_.sessionAccepted(u.id, u.at);
}

void AuditBacklog::add(Update u) {
    // Behind older updates it waits its turn, so that the entry's order holds.
    if (pending_.empty()) {
        auto st = write(u);
        if (st) return;
        if (auto held = log_.allow("audit")) {
            logf("Audit: %v – wird nachgetragen%s", st.error(),
                 *held ? format(" (%d weitere Fehler seit der letzten Meldung)", *held) : std::string());
        }
    }
    if (pending_.size() >= limit_) {
        logf("Audit: zu viele ausstehende Einträge, Eintrag %d bleibt offen", pending_.front().id);
        pending_.pop_front();
    }
    pending_.push_back(std::move(u));
}

void AuditBacklog::accepted(std::int64_t id) { add({id, unixNow(clock_), false, {}}); }

void AuditBacklog::ended(std::int64_t id, std::string_view reason) {
    add({id, unixNow(clock_), true, std::string(reason)});
}

void AuditBacklog::retry() {
    const bool had = !pending_.empty();
    while (!pending_.empty() && write(pending_.front())) pending_.pop_front();
    if (had && pending_.empty()) logf("Audit: ausstehende Einträge nachgetragen");
}

}  // namespace orlo::server
