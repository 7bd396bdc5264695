// The data folder: created for its owner only, holding the database unless
// that is in PostgreSQL.
#pragma once

#include <memory>

#include "base/error.hpp"
#include "config/config.hpp"
#include "store/storage.hpp"

namespace orlo::server {

// Creates the data folder if needed (mode 0700) and opens the database (its
// SQLite file or --db), whose statements wait at most `busyWait` for another
// process's write.
Result<std::unique_ptr<Db>> openDataFolder(const ServerConfig& cfg,
                                           std::chrono::milliseconds busyWait = std::chrono::seconds(5));

}  // namespace orlo::server
