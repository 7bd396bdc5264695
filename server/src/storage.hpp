// The server's state in one SQLite file: technicians, devices, installation
// tokens and the audit log. Values always travel as bound parameters, never
// as part of the SQL text.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace orlo::server {

class Db;

// One prepared statement; parameters are numbered from 1, columns from 0.
class Stmt {
public:
    Stmt(Stmt&& other) noexcept;
    Stmt& operator=(Stmt&&) = delete;
    Stmt(const Stmt&) = delete;
    ~Stmt();

    Stmt& bind(int index, std::string_view text);
    Stmt& bind(int index, std::int64_t value);
    Stmt& bindNull(int index);
    // An empty optional binds NULL.
    Stmt& bind(int index, std::optional<std::int64_t> value);

    // Runs the statement to the next row: true with a row, false when done.
    Result<bool> step();
    // Runs a statement that gives no rows.
    Status run();

    std::string text(int column) const;
    std::int64_t integer(int column) const;
    bool isNull(int column) const;

private:
    friend class Db;
    Stmt(Db& db, sqlite3_stmt* stmt) : db_(&db), stmt_(stmt) {}

    Db* db_;
    sqlite3_stmt* stmt_;
    // The first binding error, reported by step/run.
    std::optional<Error> bindError_;
};

class Db {
public:
    // Opens (creating if needed) the database file and brings its schema up to
    // date; ":memory:" gives a private in-memory database. A new file is
    // readable by its owner only. The file is kept in WAL mode with full
    // syncs: readers go on while another process writes, and a committed
    // write survives a crash. A statement waits at most `busyWait` for
    // another process's write to finish, then fails.
    static Result<std::unique_ptr<Db>> open(const std::filesystem::path& file,
                                            std::chrono::milliseconds busyWait = std::chrono::seconds(5));
    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    Result<Stmt> prepare(std::string_view sql);
    // Runs SQL without parameters (schema, transaction control).
    Status exec(const char* sql);
    // Rows changed by the last statement.
    std::int64_t changes() const;

    // The database's own error text.
    std::string errorText() const;

private:
    explicit Db(sqlite3* handle) : handle_(handle) {}
    Result<std::int64_t> userVersion();
    Status migrate();

    sqlite3* handle_;
};

// BEGIN IMMEDIATE on construction; rolls back unless commit() succeeded.
class Transaction {
public:
    explicit Transaction(Db& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Whether BEGIN worked; nothing else may be done otherwise.
    const Status& begun() const { return begun_; }
    Status commit();

private:
    Db& db_;
    Status begun_;
    bool done_ = false;
};

}  // namespace orlo::server
