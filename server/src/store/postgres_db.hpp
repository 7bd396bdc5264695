// The database in PostgreSQL, shared by several server nodes.
#pragma once

#include <chrono>
#include <memory>

#include "store/db_url.hpp"
#include "store/storage.hpp"

namespace orlo::server {

struct PostgresWaits {
    // How long a statement waits for a lock another connection holds (the
    // counterpart of SQLite's busy wait), and how long it may run in all.
    std::chrono::milliseconds lock;
    std::chrono::milliseconds statement;
    // Reaching the database and logging in; libpq counts whole seconds, at
    // least two.
    std::chrono::seconds connect{5};

    // Waits for a lock as SQLite would for its write lock.
    static PostgresWaits like(std::chrono::milliseconds busyWait) { return {busyWait, 5 * busyWait}; }
};

// Connects and brings the schema up to date. The connection is made again
// for the next statement after the database ended it.
Result<std::unique_ptr<Db>> openPostgres(const DbUrl& url, const PostgresWaits& waits);

}  // namespace orlo::server
