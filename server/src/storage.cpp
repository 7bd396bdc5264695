#include "storage.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <sqlite3.h>

#include "base/format.hpp"

namespace orlo::server {
namespace {

// Schema version 1. Times are Unix seconds; secrets and tokens are stored as
// SHA-256 digests only, passwords as argon2id strings.
constexpr const char* schemaV1 = R"sql(
CREATE TABLE technicians (
  name TEXT PRIMARY KEY,
  password_hash TEXT NOT NULL,
  created INTEGER NOT NULL
);
CREATE TABLE tokens (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  token_hash TEXT NOT NULL UNIQUE,
  hint TEXT NOT NULL,
  created INTEGER NOT NULL,
  created_by TEXT NOT NULL,
  expires INTEGER,
  uses_left INTEGER,
  used INTEGER NOT NULL DEFAULT 0,
  revoked INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE devices (
  id TEXT PRIMARY KEY,
  secret_hash TEXT NOT NULL,
  name TEXT NOT NULL,
  hostname TEXT NOT NULL,
  user TEXT NOT NULL,
  os TEXT NOT NULL,
  version TEXT NOT NULL,
  enrolled INTEGER NOT NULL,
  last_seen INTEGER NOT NULL,
  token_id INTEGER
);
CREATE TABLE audit (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  kind TEXT NOT NULL,
  tech TEXT NOT NULL,
  target TEXT NOT NULL,
  started INTEGER NOT NULL,
  ended INTEGER,
  reason TEXT NOT NULL DEFAULT ''
);
CREATE INDEX audit_started ON audit(started);
PRAGMA user_version = 1;
)sql";

// Version 2: a technician can be disabled; `generation` counts the changes
// that end the technician's logins (password, disabling).
constexpr const char* schemaV2 = R"sql(
ALTER TABLE technicians ADD COLUMN disabled INTEGER NOT NULL DEFAULT 0;
ALTER TABLE technicians ADD COLUMN generation INTEGER NOT NULL DEFAULT 0;
PRAGMA user_version = 2;
)sql";

// Version 3: who had control of what, from where: whether a session asked
// the customer, when it was accepted, and both parties' addresses.
constexpr const char* schemaV3 = R"sql(
ALTER TABLE audit ADD COLUMN consent INTEGER;
ALTER TABLE audit ADD COLUMN accepted INTEGER;
ALTER TABLE audit ADD COLUMN tech_addr TEXT NOT NULL DEFAULT '';
ALTER TABLE audit ADD COLUMN agent_addr TEXT NOT NULL DEFAULT '';
PRAGMA user_version = 3;
)sql";

// Version 4: the name a device or customer PC reported for itself, kept
// apart from the target so that nobody reads it as the server's own word.
constexpr const char* schemaV4 = R"sql(
ALTER TABLE audit ADD COLUMN reported_name TEXT NOT NULL DEFAULT '';
PRAGMA user_version = 4;
)sql";

// Each step brings the schema from its index to the next version.
constexpr const char* migrations[] = {schemaV1, schemaV2, schemaV3, schemaV4};

}  // namespace

Stmt::Stmt(Stmt&& other) noexcept : db_(other.db_), stmt_(other.stmt_), bindError_(std::move(other.bindError_)) {
    other.stmt_ = nullptr;
}

Stmt::~Stmt() {
    if (stmt_) sqlite3_finalize(stmt_);
}

Stmt& Stmt::bind(int index, std::string_view text) {
    // An empty view may carry no pointer at all, which SQLite would store as
    // NULL: a text is always bound as a text.
    const char* data = text.data() ? text.data() : "";
    if (sqlite3_bind_text(stmt_, index, data, static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK &&
        !bindError_) {
        bindError_ = Error("Datenbank: " + db_->errorText());
    }
    return *this;
}

Stmt& Stmt::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK && !bindError_) {
        bindError_ = Error("Datenbank: " + db_->errorText());
    }
    return *this;
}

Stmt& Stmt::bindNull(int index) {
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK && !bindError_) {
        bindError_ = Error("Datenbank: " + db_->errorText());
    }
    return *this;
}

Stmt& Stmt::bind(int index, std::optional<std::int64_t> value) {
    return value ? bind(index, *value) : bindNull(index);
}

Result<bool> Stmt::step() {
    if (bindError_) return fail(*bindError_);
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return fail("Datenbank: " + db_->errorText());
}

Status Stmt::run() {
    auto row = step();
    if (!row) return fail(row.error());
    return {};
}

std::string Stmt::text(int column) const {
    const unsigned char* p = sqlite3_column_text(stmt_, column);
    int n = sqlite3_column_bytes(stmt_, column);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
}

std::int64_t Stmt::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

bool Stmt::isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

Result<std::unique_ptr<Db>> Db::open(const std::filesystem::path& file, std::chrono::milliseconds busyWait) {
    sqlite3* handle = nullptr;
    // The file holds password hashes: nobody but the server's user reads it.
    // Made here with that mode (SQLite gives its journal files the same);
    // the process's umask is shared by every thread and stays alone.
    if (file != ":memory:") {
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return fail(format("Datenbank %s öffnen: %s", file.string(), std::strerror(errno)));
        ::close(fd);
    }
    int rc = sqlite3_open_v2(file.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    std::unique_ptr<Db> db(new Db(handle));
    if (rc != SQLITE_OK) {
        return fail(format("Datenbank %s öffnen: %s", file.string(), handle ? db->errorText() : "kein Speicher"));
    }
    sqlite3_busy_timeout(handle, static_cast<int>(busyWait.count()));
    for (const char* pragma : {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = FULL", "PRAGMA foreign_keys = ON"}) {
        if (auto st = db->exec(pragma); !st) return fail(st.error());
    }
    if (auto st = db->migrate(); !st) return fail(st.error());
    return db;
}

Db::~Db() { sqlite3_close_v2(handle_); }

Result<std::int64_t> Db::userVersion() {
    auto stmt = prepare("PRAGMA user_version");
    if (!stmt) return fail(stmt.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    return *row ? stmt->integer(0) : 0;
}

Status Db::migrate() {
    constexpr auto latest = static_cast<std::int64_t>(std::size(migrations));
    auto current = userVersion();
    if (!current) return fail(current.error());
    if (*current > latest) {
        return fail(format("Datenbank: Schema %d ist neuer als dieses Programm (%d)", *current, latest));
    }
    if (*current == latest) return {};
    Transaction tx(*this);
    if (!tx.begun()) return tx.begun();
    // Another process may have migrated while this one waited for the lock.
    current = userVersion();
    if (!current) return fail(current.error());
    for (std::int64_t v = *current; v < latest; ++v) {
        if (auto st = exec(migrations[v]); !st) return st;
    }
    return tx.commit();
}

Result<Stmt> Db::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
        return fail("Datenbank: " + errorText());
    }
    return Stmt(*this, stmt);
}

Status Db::exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(handle_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : errorText();
        sqlite3_free(message);
        return fail("Datenbank: " + text);
    }
    return {};
}

std::int64_t Db::changes() const { return sqlite3_changes64(handle_); }

std::string Db::errorText() const { return sqlite3_errmsg(handle_); }

Transaction::Transaction(Db& db) : db_(db), begun_(db.exec("BEGIN IMMEDIATE")) {}

Transaction::~Transaction() {
    if (begun_ && !done_) (void)db_.exec("ROLLBACK");
}

Status Transaction::commit() {
    auto st = db_.exec("COMMIT");
    if (st) done_ = true;
    return st;
}

}  // namespace orlo::server
