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

Status AuditLog::sessionAccepted(std::int64_t id, std::optional<std::int64_t> at) {
    auto stmt = db_.prepare("UPDATE audit SET accepted = ? WHERE id = ? AND accepted IS NULL");
    if (!stmt) return fail(stmt.error());
    return stmt->bind(1, at.value_or(unixNow(clock_))).bind(2, id).run();
}

Status AuditLog::sessionEnded(std::int64_t id, std::string_view reason, std::optional<std::int64_t> at) {
    auto stmt = db_.prepare("UPDATE audit SET ended = ?, reason = ? WHERE id = ? AND ended IS NULL");
    if (!stmt) return fail(stmt.error());
    return stmt->bind(1, at.value_or(unixNow(clock_))).bind(2, reason).bind(3, id).run();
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
                       std::string_view reason, std::string_view techAddr, std::string_view reportedName,
                       std::string_view agentAddr) {
    auto stmt = db_.prepare(
        "INSERT INTO audit(kind, tech, target, started, ended, reason, tech_addr, reported_name, agent_addr) "
        "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)");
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
        .bind(9, agentAddr)
        .run();
}

Status AuditLog::loginFailed(std::string_view name, std::string_view address, std::string_view reason) {
    const std::int64_t now = unixNow(clock_);
    auto fold = db_.prepare(
        "UPDATE audit SET attempts = attempts + 1, ended = ?, reason = ? WHERE id = "
        "(SELECT id FROM audit WHERE kind = ? AND tech_addr = ? AND started >= ? ORDER BY id DESC LIMIT 1)");
    if (!fold) return fail(fold.error());
    const std::int64_t since = now - std::chrono::duration_cast<std::chrono::seconds>(failedLoginFold).count();
    if (auto st = fold->bind(1, now).bind(2, reason).bind(3, auditkind::LoginFailed).bind(4, address).bind(5, since).run();
        !st) {
        return st;
    }
    if (db_.changes() > 0) return {};
    return event(auditkind::LoginFailed, name, "Konsole", reason, address);
}

Result<std::vector<AuditEntry>> AuditLog::query(const AuditFilter& f) {
    std::string sql =
        "SELECT id, kind, tech, target, started, ended, reason, consent, accepted, tech_addr, agent_addr, "
        "reported_name, attempts FROM audit WHERE 1 = 1";
    if (!f.kind.empty()) sql += " AND kind = ?";
    if (!f.tech.empty()) sql += " AND tech = ?";
    if (!f.target.empty()) sql += " AND target = ?";
    if (f.from) sql += " AND started >= ?";
    if (f.to) sql += " AND started < ?";
    if (f.before) sql += " AND id < ?";
    sql += " ORDER BY id DESC LIMIT ?";
    auto stmt = db_.prepare(sql);
    if (!stmt) return fail(stmt.error());
    int n = 0;
    if (!f.kind.empty()) stmt->bind(++n, f.kind);
    if (!f.tech.empty()) stmt->bind(++n, f.tech);
    if (!f.target.empty()) stmt->bind(++n, f.target);
    if (f.from) stmt->bind(++n, *f.from);
    if (f.to) stmt->bind(++n, *f.to);
    if (f.before) stmt->bind(++n, *f.before);
    stmt->bind(++n, f.limit);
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
        e.attempts = stmt->integer(12);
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
