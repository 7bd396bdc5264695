#include "data_folder.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/format.hpp"

namespace orlo::server {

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
    return Db::open(cfg.databaseFile(), busyWait);
}

}  // namespace orlo::server
