// The database in one SQLite file: the single-process server's default.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "store/storage.hpp"

namespace orlo::server {

// Opens (creating if needed) the database file and brings its schema up to
// date; ":memory:" gives a private in-memory database. A new file is
// readable by its owner only. The file is kept in WAL mode with full syncs:
// readers go on while another process writes, and a committed write
// survives a crash. A statement waits at most `busyWait` for another
// process's write to finish, then fails.
Result<std::unique_ptr<Db>> openSqlite(const std::filesystem::path& file,
                                       std::chrono::milliseconds busyWait = std::chrono::seconds(5));

}  // namespace orlo::server
