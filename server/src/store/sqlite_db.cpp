#include "store/sqlite_db.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <sqlite3.h>

#include "base/format.hpp"
#include "store/schema.hpp"

namespace orlo::server {
namespace {

class SqliteStatement final : public StatementBackend {
public:
    SqliteStatement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    ~SqliteStatement() override { sqlite3_finalize(stmt_); }
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    Status bind(int index, std::string_view text) override {
        // An empty view may carry no pointer at all, which SQLite would store
        // as NULL: a text is always bound as a text.
        const char* data = text.data() ? text.data() : "";
        return checked(sqlite3_bind_text(stmt_, index, data, static_cast<int>(text.size()), SQLITE_TRANSIENT));
    }
    Status bind(int index, std::int64_t value) override { return checked(sqlite3_bind_int64(stmt_, index, value)); }
    Status bindNull(int index) override { return checked(sqlite3_bind_null(stmt_, index)); }

    Result<bool> step() override {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        return fail(std::string("Datenbank: ") + sqlite3_errmsg(db_));
    }

    std::string text(int column) const override {
        const unsigned char* p = sqlite3_column_text(stmt_, column);
        const int n = sqlite3_column_bytes(stmt_, column);
        return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
    }
    std::int64_t integer(int column) const override { return sqlite3_column_int64(stmt_, column); }
    bool isNull(int column) const override { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

private:
    Status checked(int rc) const {
        if (rc == SQLITE_OK) return {};
        return fail(std::string("Datenbank: ") + sqlite3_errmsg(db_));
    }

    sqlite3* db_;
    sqlite3_stmt* stmt_;
};

class SqliteDb final : public Db {
public:
    explicit SqliteDb(sqlite3* handle) : handle_(handle) {}
    ~SqliteDb() override { sqlite3_close_v2(handle_); }
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;

    DbKind kind() const override { return DbKind::Sqlite; }

    Result<Stmt> prepare(std::string_view sql) override {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
            return fail("Datenbank: " + errorText());
        }
        return Stmt(std::make_unique<SqliteStatement>(handle_, stmt));
    }

    Status exec(const char* sql) override {
        char* message = nullptr;
        if (sqlite3_exec(handle_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
            std::string text = message ? message : errorText();
            sqlite3_free(message);
            return fail("Datenbank: " + text);
        }
        return {};
    }

    std::int64_t changes() const override { return sqlite3_changes64(handle_); }

    // IMMEDIATE takes the write lock before the first read, so two writers
    // never both read and then both fail to upgrade their locks.
    Status begin() override { return exec("BEGIN IMMEDIATE"); }
    Status commit() override { return exec("COMMIT"); }
    Status rollback() override { return exec("ROLLBACK"); }

    std::string errorText() const { return sqlite3_errmsg(handle_); }

private:
    sqlite3* handle_;
};

}  // namespace

Result<std::unique_ptr<Db>> openSqlite(const std::filesystem::path& file, std::chrono::milliseconds busyWait) {
    sqlite3* handle = nullptr;
    // The file holds password hashes: nobody but the server's user reads it.
    // Made here with that mode (SQLite gives its journal files the same);
    // the process's umask is shared by every thread and stays alone.
    if (file != ":memory:") {
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return fail(format("Datenbank %s öffnen: %s", file.string(), std::strerror(errno)));
        ::close(fd);
    }
    const int rc = sqlite3_open_v2(file.c_str(), &handle,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    auto db = std::make_unique<SqliteDb>(handle);
    if (rc != SQLITE_OK) {
        return fail(format("Datenbank %s öffnen: %s", file.string(), handle ? db->errorText() : "kein Speicher"));
    }
    sqlite3_busy_timeout(handle, static_cast<int>(busyWait.count()));
    for (const char* pragma : {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = FULL", "PRAGMA foreign_keys = ON"}) {
        if (auto st = db->exec(pragma); !st) return fail(st.error());
    }
    if (auto st = migrate(*db); !st) return fail(st.error());
    return std::unique_ptr<Db>(std::move(db));
}

}  // namespace orlo::server
