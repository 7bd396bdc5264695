#include "store/devices.hpp"

#include "util/digest.hpp"
#include "util/secure_random.hpp"
#include "util/unix_time.hpp"

namespace orlo::server {
namespace {

// "user" is quoted: PostgreSQL reserves the word.
constexpr const char* selectColumns =
    "SELECT id, name, hostname, \"user\", os, version, enrolled, last_seen FROM devices";

DeviceRecord readRecord(const Stmt& stmt) {
    DeviceRecord r;
    r.id = stmt.text(0);
    r.name = stmt.text(1);
    r.info = DeviceInfo{stmt.text(2), stmt.text(3), stmt.text(4), stmt.text(5)};
    r.enrolled = stmt.integer(6);
    r.lastSeen = stmt.integer(7);
    return r;
}

}  // namespace

Result<DeviceCredentials> DeviceStore::create(const DeviceInfo& info, std::int64_t tokenId) {
    // 64 bits name the device; the 256-bit secret is what proves it. A
    // digest without salt suffices for a secret of that strength.
    DeviceCredentials made{randomHex(8), randomHex(32)};
    const std::int64_t now = unixNow(clock_);
    auto stmt = db_.prepare(
        "INSERT INTO devices(id, secret_hash, name, hostname, \"user\", os, version, enrolled, last_seen, token_id) "
        "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, made.id).bind(2, sha256Hex(made.secret)).bind(3, info.Hostname).bind(4, info.Hostname);
    stmt->bind(5, info.User).bind(6, info.OS).bind(7, info.Version).bind(8, now).bind(9, now).bind(10, tokenId);
    if (auto st = stmt->run(); !st) return fail(st.error());
    return made;
}

Result<bool> DeviceStore::check(std::string_view id, std::string_view secret) {
    auto stmt = db_.prepare("SELECT secret_hash FROM devices WHERE id = ?");
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, id);
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return false;
    return equalConstantTime(stmt->text(0), sha256Hex(secret));
}

Status DeviceStore::seen(std::string_view id, const std::optional<DeviceInfo>& info) {
    if (!info) {
        auto stmt = db_.prepare("UPDATE devices SET last_seen = ? WHERE id = ?");
        if (!stmt) return fail(stmt.error());
        return stmt->bind(1, unixNow(clock_)).bind(2, id).run();
    }
    auto stmt =
        db_.prepare("UPDATE devices SET last_seen = ?, hostname = ?, \"user\" = ?, os = ?, version = ? WHERE id = ?");
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, unixNow(clock_)).bind(2, info->Hostname).bind(3, info->User).bind(4, info->OS);
    return stmt->bind(5, info->Version).bind(6, id).run();
}

Result<std::optional<DeviceRecord>> DeviceStore::get(std::string_view id) {
    auto stmt = db_.prepare(std::string(selectColumns) + " WHERE id = ?");
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, id);
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<DeviceRecord>();
    return std::optional<DeviceRecord>(readRecord(*stmt));
}

Result<std::vector<DeviceRecord>> DeviceStore::list() {
    auto stmt = db_.prepare(std::string(selectColumns) + " ORDER BY name, id");
    if (!stmt) return fail(stmt.error());
    std::vector<DeviceRecord> out;
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(row.error());
        if (!*row) return out;
        out.push_back(readRecord(*stmt));
    }
}

Result<bool> DeviceStore::remove(std::string_view id) {
    auto stmt = db_.prepare("DELETE FROM devices WHERE id = ?");
    if (!stmt) return fail(stmt.error());
    if (auto st = stmt->bind(1, id).run(); !st) return fail(st.error());
    return db_.changes() > 0;
}

}  // namespace orlo::server
