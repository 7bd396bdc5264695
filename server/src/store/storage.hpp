// The server's state: technicians, devices, installation tokens and the
// audit log, in SQLite (one file, the single-process server) or PostgreSQL
// (shared by several server nodes). The stores see one small interface and
// SQL that both dialects read alike; the schema, which differs, lives in
// schema.hpp.
// Values always travel as bound parameters, never as part of the SQL text.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orlo::server {

// What a backend does with one statement.
class StatementBackend {
public:
    virtual ~StatementBackend() = default;
    virtual Status bind(int index, std::string_view text) = 0;
    virtual Status bind(int index, std::int64_t value) = 0;
    virtual Status bindNull(int index) = 0;
    virtual Result<bool> step() = 0;
    virtual std::string text(int column) const = 0;
    virtual std::int64_t integer(int column) const = 0;
    virtual bool isNull(int column) const = 0;
};

// One prepared statement; parameters are numbered from 1 and written `?` or
// `?N`, columns from 0.
class Stmt {
public:
    explicit Stmt(std::unique_ptr<StatementBackend> backend) : backend_(std::move(backend)) {}

    Stmt& bind(int index, std::string_view text) { return keep(backend_->bind(index, text)); }
    Stmt& bind(int index, std::int64_t value) { return keep(backend_->bind(index, value)); }
    Stmt& bindNull(int index) { return keep(backend_->bindNull(index)); }
    // An empty optional binds NULL.
    Stmt& bind(int index, std::optional<std::int64_t> value) { return value ? bind(index, *value) : bindNull(index); }

    // Runs the statement to the next row: true with a row, false when done.
    Result<bool> step();
    // Runs a statement that gives no rows.
    Status run();

    std::string text(int column) const { return backend_->text(column); }
    std::int64_t integer(int column) const { return backend_->integer(column); }
    bool isNull(int column) const { return backend_->isNull(column); }

private:
    Stmt& keep(Status bound);

    std::unique_ptr<StatementBackend> backend_;
    // The first binding error, reported by step/run.
    std::optional<Error> bindError_;
};

enum class DbKind { Sqlite, Postgres };

// One connection to the database, used by one thread at a time.
class Db {
public:
    virtual ~Db() = default;

    virtual DbKind kind() const = 0;
    virtual Result<Stmt> prepare(std::string_view sql) = 0;
    // Runs SQL without parameters (schema, transaction control); it may hold
    // several statements.
    virtual Status exec(const char* sql) = 0;
    // Rows changed by the last statement.
    virtual std::int64_t changes() const = 0;

    // A transaction that will write; Transaction below pairs them.
    virtual Status begin() = 0;
    virtual Status commit() = 0;
    virtual Status rollback() = 0;
};

// Begins a transaction on construction; rolls back unless commit() succeeded.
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

// Runs `writes` (giving a Status or Result) in one transaction: all of them
// or none.
template <class Writes>
auto inTransaction(Db& db, Writes&& writes) -> decltype(writes()) {
    Transaction tx(db);
    if (!tx.begun()) return fail(tx.begun().error());
    auto done = writes();
    if (!done) return done;
    if (auto st = tx.commit(); !st) return fail(st.error());
    return done;
}

}  // namespace orlo::server
