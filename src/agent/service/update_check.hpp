// The self-update of the installed service: asks the support server for the
// current agent build and, when it differs from the running one, downloads
// it, checks its SHA-256 digest (and, in a build with a release key, the
// release signature) and swaps it in place of the installed executable.
// The file work goes through the transfer's file operations; in the service
// (session 0, where nobody is logged on) they act as the service itself.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "agent/files/file_io.hpp"
#include "agent/link/config.hpp"
#include "agent/service/service_body.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "net/http_get.hpp"
#include "net/release_signature.hpp"

namespace orlo {

// What one check works with; tests replace the parts that touch the system.
struct updateSetup {
    // The running build's version; "dev" never asks the server.
    std::string runningVersion;
    // The installed executable E that the service runs; E + ".new" and
    // E + ".old" lie beside it.
    std::filesystem::path exe;
    // The device configuration holding the server's address, read anew for
    // every check.
    std::function<LoadedConfig()> loadConfig = LoadConfig;
    // For both requests; the time limit applies to each.
    net::HttpGetOptions http;
    // When set, only releases signed with this key are installed; an
    // unreadable key lets none in.
    std::optional<Result<net::ReleaseKey>> releaseKey;
    // Renames E, E + ".new" and E + ".old".
    std::function<Status(const std::filesystem::path& from, const std::filesystem::path& to)> rename = renameEntry;
    // Whether the service comes back after the update's restart; empty:
    // not asked.
    std::function<bool()> restartsAfterUpdate;
    // Ends the requests early (the service stops).
    Context ctx;
};

// True when a new executable has been put in place at E and the service
// must restart; false in every other case, after logging only the
// announcement, a failed download request, a rejected download, a refused
// signature, a service that would not come back, or an executable that
// could not be restored.
bool checkUpdate(const updateSetup& setup);

// The check of the installed service running from `exe`: this build's
// release key, the version and restart question of the service's options.
updateSetup serviceUpdateSetup(std::filesystem::path exe, const ServiceOptions& options);

}  // namespace orlo
