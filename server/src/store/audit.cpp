#include "store/audit.hpp"

#include "base/log.hpp"
#include "util/unix_time.hpp"

namespace orlo::server {

Result<std::int64_t> AuditLog::sessionStarted(const SessionStart& start) {
    auto stmt = db_.prepare(
        "INSERT INTO audit(kind, tech, target, started, consent, tech_addr, agent_addr, reported_name, node) "
        "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id");
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, auditkind::Session)
        .bind(2, start.tech)
        .bind(3, start.target)
        .bind(4, unixNow(clock_))
        .bind(5, std::int64_t{start.consent ? 1 : 0})
        .bind(6, start.techAddr)
        .bind(7, start.agentAddr)
        .bind(8, start.reportedName)
        .bind(9, start.node);
    auto row = stmt->step();
    if (!row) return fail(row.error());
    const std::int64_t id = stmt->integer(0);
    // Finish the statement so the insert is complete before the id is used.
    if (auto done = stmt->step(); !done) return fail(done.error());
    return id;
}

Status AuditLog::sessionAccepted(std::int64_t id) {
    auto stmt = db_.prepare("UPDATE audit SET accepted = ? WHERE id = ? AND accepted IS NULL");
    if (!stmt) return fail(stmt.error());
    return stmt->bind(1, unixNow(clock_)).bind(2, id).run();
}

Status AuditLog::sessionEnded(std::int64_t id, std::string_view reason) {
    auto stmt = db_.prepare("UPDATE audit SET ended = ?, reason = ? WHERE id = ? AND ended IS NULL");
    if (!stmt) return fail(stmt.error());
    return stmt->bind(1, unixNow(clock_)).bind(2, reason).bind(3, id).run();
}

Result<std::int64_t> AuditLog::endOpenSessions(std::string_view reason, const std::vector<std::string>& running) {
    std::string sql = "UPDATE audit SET ended = ?, reason = ? WHERE ended IS NULL";
    if (!running.empty()) {
        sql += " AND node NOT IN (?";
        for (std::size_t i = 1; i < running.size(); ++i) sql += ", ?";
        sql += ")";
    }
    auto stmt = db_.prepare(sql);
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, unixNow(clock_)).bind(2, reason);
    for (std::size_t i = 0; i < running.size(); ++i) stmt->bind(static_cast<int>(i + 3), running[i]);
    if (auto st = stmt->run(); !st) return fail(st.error());
    return db_.changes();
}

Status AuditLog::event(std::string_view kind, std::string_view tech, std::string_view target,
                       std::string_view reason, std::string_view techAddr, std::string_view reportedName) {
    auto stmt = db_.prepare(
        "INSERT INTO audit(kind, tech, target, started, ended, reason, tech_addr, reported_name) "
        "VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
    if (!stmt) return fail(stmt.error());
    const std::int64_t now = unixNow(clock_);
    return stmt->bind(1, kind)
        .bind(2, tech)
        .bind(3, target)
        .bind(4, now)
        .bind(5, now)
        .bind(6, reason)
        .bind(7, techAddr)
        .bind(8, reportedName)
        .run();
}

Result<std::vector<AuditEntry>> AuditLog::recent(std::int64_t limit) {
    auto stmt = db_.prepare(
        "SELECT id, kind, tech, target, started, ended, reason, consent, accepted, tech_addr, agent_addr, "
        "reported_name FROM audit "
        "ORDER BY id DESC LIMIT ?");
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, limit);
    std::vector<AuditEntry> out;
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(row.error());
        if (!*row) return out;
        AuditEntry e;
        e.id = stmt->integer(0);
        e.kind = stmt->text(1);
        e.tech = stmt->text(2);
        e.target = stmt->text(3);
        e.started = stmt->integer(4);
        if (!stmt->isNull(5)) e.ended = stmt->integer(5);
        e.reason = stmt->text(6);
        if (!stmt->isNull(7)) e.consent = stmt->integer(7) != 0;
        if (!stmt->isNull(8)) e.accepted = stmt->integer(8);
        e.techAddr = stmt->text(9);
        e.agentAddr = stmt->text(10);
        e.reportedName = stmt->text(11);
        out.push_back(std::move(e));
    }
}

void auditEvent(AuditLog& audit, std::string_view kind, std::string_view tech, std::string_view target,
                std::string_view reason, std::string_view techAddr, std::string_view reportedName) {
    if (auto st = audit.event(kind, tech, target, reason, techAddr, reportedName); !st) {
        logf("Audit: %v", st.error());
    }
}

}  // namespace orlo::server
