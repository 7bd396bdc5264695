#include "store/accounts.hpp"

#include "base/format.hpp"
#include "util/secure_random.hpp"
#include "util/unix_time.hpp"

namespace orlo::server {
namespace {

// Length of the UTF-8 sequence led by `c`, 0 for a byte that cannot lead one.
std::size_t sequenceLength(unsigned char c) {
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return 2;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    if (c >= 0xF0 && c <= 0xF4) return 4;
    return 0;
}

bool validUtf8WithoutControls(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t n = sequenceLength(c);
        if (n == 0 || i + n > s.size()) return false;
        if (n == 1 && (c < 0x20 || c == 0x7F)) return false;
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += n;
    }
    return true;
}

}  // namespace

bool validTechName(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    if (name.front() == ' ' || name.back() == ' ') return false;
    return validUtf8WithoutControls(name);
}

namespace {

Account accountFrom(const Stmt& stmt) {
    return Account{stmt.text(0), stmt.integer(1), stmt.integer(2) != 0, stmt.integer(3)};
}

Status takenName(std::string_view name) { return fail(format("Techniker %q gibt es schon", name)); }

}  // namespace

Result<std::string> newPasswordHash(std::string_view password, PasswordCost cost) {
    if (password.size() < minPasswordLength) {
        return fail(format("Das Passwort muss mindestens %d Zeichen lang sein", minPasswordLength));
    }
    return hashPassword(password, cost);
}

Status Accounts::add(std::string_view name, std::string_view password, PasswordCost cost) {
    if (!validTechName(name)) return fail(format("ungültiger Name %q", name));
    // A taken name fails before the slow hash.
    auto existing = find(name);
    if (!existing) return fail(existing.error());
    if (*existing) return takenName(name);
    auto hash = newPasswordHash(password, cost);
    if (!hash) return fail(hash.error());
    return addHashed(name, *hash);
}

Status Accounts::addHashed(std::string_view name, std::string_view passwordHash) {
    if (!validTechName(name)) return fail(format("ungültiger Name %q", name));
    // Another process may add the same name at the same moment.
    auto stmt = db_.prepare(
        "INSERT INTO technicians(name, password_hash, created, generation) VALUES(?, ?, ?, ?) "
        "ON CONFLICT(name) DO NOTHING");
    if (!stmt) return fail(stmt.error());
    // A new account starts at a random generation, so that logins of an
    // earlier account of the same name never match it.
    const std::int64_t generation = randomGeneration();
    if (auto st = stmt->bind(1, name).bind(2, passwordHash).bind(3, unixNow(clock_)).bind(4, generation).run(); !st) {
        return st;
    }
    if (db_.changes() == 0) return takenName(name);
    return {};
}

Result<std::optional<Credentials>> Accounts::credentials(std::string_view name) {
    auto stmt = db_.prepare("SELECT password_hash, generation FROM technicians WHERE name = ? AND disabled = 0");
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, name);
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<Credentials>();
    return std::optional<Credentials>(Credentials{stmt->text(0), stmt->integer(1)});
}

Result<std::optional<Account>> Accounts::find(std::string_view name) {
    auto stmt = db_.prepare("SELECT name, created, disabled, generation FROM technicians WHERE name = ?");
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, name);
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<Account>();
    return std::optional<Account>(accountFrom(*stmt));
}

Result<std::vector<Account>> Accounts::list() {
    auto stmt = db_.prepare("SELECT name, created, disabled, generation FROM technicians ORDER BY name");
    if (!stmt) return fail(stmt.error());
    std::vector<Account> out;
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(row.error());
        if (!*row) return out;
        out.push_back(accountFrom(*stmt));
    }
}

Status Accounts::changedOne(Stmt& stmt, std::string_view name) {
    if (auto st = stmt.run(); !st) return st;
    if (db_.changes() == 0) return fail(format("Techniker %q gibt es nicht", name));
    return {};
}

Status Accounts::remove(std::string_view name) {
    auto stmt = db_.prepare("DELETE FROM technicians WHERE name = ?");
    if (!stmt) return fail(stmt.error());
    return changedOne(stmt->bind(1, name), name);
}

Status Accounts::setPassword(std::string_view name, std::string_view password, PasswordCost cost) {
    auto hash = newPasswordHash(password, cost);
    if (!hash) return fail(hash.error());
    return setPasswordHash(name, *hash);
}

Status Accounts::setPasswordHash(std::string_view name, std::string_view passwordHash) {
    auto stmt = db_.prepare("UPDATE technicians SET password_hash = ?, generation = generation + 1 WHERE name = ?");
    if (!stmt) return fail(stmt.error());
    return changedOne(stmt->bind(1, passwordHash).bind(2, name), name);
}

Status Accounts::setDisabled(std::string_view name, bool disabled) {
    auto stmt = db_.prepare("UPDATE technicians SET disabled = ?, generation = generation + 1 WHERE name = ?");
    if (!stmt) return fail(stmt.error());
    return changedOne(stmt->bind(1, std::int64_t{disabled ? 1 : 0}).bind(2, name), name);
}

Result<std::int64_t> Accounts::count() {
    auto stmt = db_.prepare("SELECT COUNT(*) FROM technicians");
    if (!stmt) return fail(stmt.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    return stmt->integer(0);
}

}  // namespace orlo::server
