#include "storage.hpp"

#include "base/format.hpp"
#include "sql_dialect.hpp"

namespace orlo::server {

Stmt& Stmt::keep(Status bound) {
    if (!bound && !bindError_) bindError_ = bound.error();
    return *this;
}

Result<bool> Stmt::step() {
    if (bindError_) return fail(*bindError_);
    return backend_->step();
}

Status Stmt::run() {
    auto row = step();
    if (!row) return fail(row.error());
    return {};
}

Transaction::Transaction(Db& db) : db_(db), begun_(db.begin()) {}

Transaction::~Transaction() {
    if (begun_ && !done_) (void)db_.rollback();
}

Status Transaction::commit() {
    auto st = db_.commit();
    if (st) done_ = true;
    return st;
}

namespace {

Result<std::int64_t> schemaVersion(Db& db) {
    auto stmt = db.prepare(dialect::versionRead.of(db.kind()));
    if (!stmt) return fail(stmt.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    return *row ? stmt->integer(0) : 0;
}

}  // namespace

Status migrate(Db& db) {
    const auto latest = static_cast<std::int64_t>(dialect::migrations.size());
    // Most opens find the schema up to date and need no lock. A version
    // that cannot be read yet (a new PostgreSQL database) is set up below.
    if (auto current = schemaVersion(db); current && *current == latest) return {};
    Transaction tx(db);
    if (!tx.begun()) return tx.begun();
    if (const char* setup = dialect::versionSetup.of(db.kind()); *setup) {
        if (auto st = db.exec(setup); !st) return st;
    }
    // Another process may have migrated while this one waited for the lock.
    auto current = schemaVersion(db);
    if (!current) return fail(current.error());
    if (*current > latest) {
        return fail(format("Datenbank: Schema %d ist neuer als dieses Programm (%d)", *current, latest));
    }
    for (std::int64_t v = *current; v < latest; ++v) {
        if (auto st = db.exec(dialect::migrations[static_cast<std::size_t>(v)].of(db.kind())); !st) return st;
    }
    return tx.commit();
}

}  // namespace orlo::server
