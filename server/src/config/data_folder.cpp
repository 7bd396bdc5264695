#include "config/data_folder.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

#include "base/format.hpp"
#include "base/log.hpp"
#include "store/postgres_db.hpp"
#include "store/sqlite_db.hpp"

namespace orlo::server {
namespace {

// A folder or database made by hand or by an older version may be open to
// others; the server keeps working but says so.
void warnIfShared(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || (st.st_mode & 077) == 0) return;
    char mode[8] = {};
    std::to_chars(mode, mode + sizeof mode - 1, static_cast<unsigned>(st.st_mode & 0777), 8);
    logf("Warnung: %s ist für andere Benutzer zugänglich (Modus %s); chmod go= %s", p.string(), mode, p.string());
}

}  // namespace

Result<std::unique_ptr<Db>> openDataFolder(const ServerConfig& cfg, std::chrono::milliseconds busyWait) {
    std::error_code ec;
    if (!std::filesystem::exists(cfg.dataDir, ec)) {
        std::filesystem::create_directories(cfg.dataDir, ec);
        if (ec) return fail(format("Datenordner %s anlegen: %s", cfg.dataDir.string(), ec.message()));
        // Password hashes and device records are nobody else's business.
        if (::chmod(cfg.dataDir.c_str(), 0700) != 0) {
            return fail(format("Datenordner %s schützen: %s", cfg.dataDir.string(), std::strerror(errno)));
        }
    } else if (!std::filesystem::is_directory(cfg.dataDir, ec)) {
        return fail(format("Datenordner %s ist kein Ordner", cfg.dataDir.string()));
    }
    auto db = cfg.database ? openPostgres(*cfg.database, PostgresWaits::like(busyWait))
                           : openSqlite(cfg.databaseFile(), busyWait);
    if (db) {
        warnIfShared(cfg.dataDir);
        if (!cfg.database) warnIfShared(cfg.databaseFile());
    }
    return db;
}

}  // namespace orlo::server
