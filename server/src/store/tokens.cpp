#include "store/tokens.hpp"

#include <chrono>

#include "util/digest.hpp"
#include "util/secure_random.hpp"
#include "util/unix_time.hpp"

namespace orlo::server {

using namespace std::chrono_literals;

const Error ErrTokenRefused = Error::sentinel("Installationstoken ungültig oder abgelaufen");

namespace {

constexpr std::size_t hintLength = 4;
constexpr Duration maxValidity = std::chrono::seconds(maxTokenValiditySeconds);

// A token can enrol while it is neither revoked, expired nor used up.
constexpr const char* usableCondition =
    "revoked = 0 AND (expires IS NULL OR expires > ?2) AND (uses_left IS NULL OR uses_left > 0)";

TokenRecord readRecord(const Stmt& stmt) {
    TokenRecord r;
    r.id = stmt.integer(0);
    r.hint = stmt.text(1);
    r.created = stmt.integer(2);
    r.createdBy = stmt.text(3);
    if (!stmt.isNull(4)) r.expires = stmt.integer(4);
    if (!stmt.isNull(5)) r.usesLeft = stmt.integer(5);
    r.used = stmt.integer(6);
    r.revoked = stmt.integer(7) != 0;
    return r;
}

}  // namespace

std::optional<std::string> normalizeToken(std::string_view token) {
    if (token.size() != tokenLength) return std::nullopt;
    std::string out(token);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        const bool valid = (c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7');
        if (!valid) return std::nullopt;
    }
    return out;
}

Result<NewToken> TokenStore::create(std::string_view tech, TokenLimits limits) {
    if (limits.validFor && (*limits.validFor < 1s || *limits.validFor > maxValidity)) {
        return fail(std::string(tokenValidityText));
    }
    if (limits.uses && *limits.uses < 1) return fail("Anzahl der Installationen muss mindestens 1 sein");

    NewToken made;
    made.token = randomBase32(tokenLength);
    TokenRecord& r = made.record;
    r.hint = made.token.substr(0, hintLength) + "…";
    r.created = unixNow(clock_);
    r.createdBy = std::string(tech);
    if (limits.validFor) r.expires = unixSeconds(clock_.wallNow() + *limits.validFor);
    r.usesLeft = limits.uses;

    auto stmt = db_.prepare(
        "INSERT INTO tokens(token_hash, hint, created, created_by, expires, uses_left) VALUES(?, ?, ?, ?, ?, ?) "
        "RETURNING id");
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, sha256Hex(made.token)).bind(2, r.hint).bind(3, r.created).bind(4, r.createdBy);
    stmt->bind(5, r.expires).bind(6, r.usesLeft);
    auto row = stmt->step();
    if (!row) return fail(row.error());
    r.id = stmt->integer(0);
    // Finish the statement so the insert is complete before the id is used.
    if (auto done = stmt->step(); !done) return fail(done.error());
    return made;
}

Result<std::vector<TokenRecord>> TokenStore::list() {
    auto stmt = db_.prepare(
        "SELECT id, hint, created, created_by, expires, uses_left, used, revoked FROM tokens ORDER BY id DESC");
    if (!stmt) return fail(stmt.error());
    std::vector<TokenRecord> out;
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(row.error());
        if (!*row) return out;
        out.push_back(readRecord(*stmt));
    }
}

Result<bool> TokenStore::revoke(std::int64_t id) {
    auto stmt = db_.prepare("UPDATE tokens SET revoked = 1 WHERE id = ?");
    if (!stmt) return fail(stmt.error());
    if (auto st = stmt->bind(1, id).run(); !st) return fail(st.error());
    return db_.changes() > 0;
}

Result<std::int64_t> TokenStore::usable(std::string_view token) {
    auto canonical = normalizeToken(token);
    if (!canonical) return fail(ErrTokenRefused);
    auto stmt = db_.prepare(std::string("SELECT id FROM tokens WHERE token_hash = ?1 AND ") + usableCondition);
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, sha256Hex(*canonical)).bind(2, unixNow(clock_));
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return fail(ErrTokenRefused);
    return stmt->integer(0);
}

Result<std::int64_t> TokenStore::consume(std::string_view token) {
    auto id = usable(token);
    if (!id) return id;
    // The condition is checked again in the update itself, so two enrolments
    // cannot both take the last use.
    auto stmt = db_.prepare(std::string("UPDATE tokens SET used = used + 1, uses_left = uses_left - 1 "
                                        "WHERE id = ?1 AND ") +
                            usableCondition);
    if (!stmt) return fail(stmt.error());
    if (auto st = stmt->bind(1, *id).bind(2, unixNow(clock_)).run(); !st) return fail(st.error());
    if (db_.changes() != 1) return fail(ErrTokenRefused);
    return id;
}

}  // namespace orlo::server
