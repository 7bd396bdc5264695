#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <system_error>

#include "agent/files/file_transfer.hpp"
#include "base/log.hpp"

namespace orlo {
namespace {

// A folder that only this user can write to and that is no link: anything
// else in a shared temporary folder may have been planted by another user to
// read or redirect what the agent writes there.
bool ownPrivateFolder(const std::filesystem::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::filesystem::path transferBaseDir() {
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path temp = tmp != nullptr && *tmp != '\0' ? std::filesystem::path(tmp) : "/tmp";
    std::filesystem::path base = temp / "OrloRemote";
    (void)::mkdir(base.c_str(), 0700);
    if (ownPrivateFolder(base)) return base;

    // Taken by someone else: a folder of a fresh, unguessable name, made once
    // per temporary folder and process.
    static std::mutex mu;
    static std::map<std::string, std::filesystem::path> replacements;
    std::lock_guard lock(mu);
    auto& replacement = replacements[temp.string()];
    if (replacement.empty() || !ownPrivateFolder(replacement)) {
        std::string pattern = (temp / ("OrloRemote-" + std::to_string(::geteuid()) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            logf("Empfangsordner %s gehört nicht diesem Benutzer, und mkdtemp: %s", base.string(),
                 std::generic_category().message(errno));
            return {};
        }
        logf("Empfangsordner %s gehört nicht diesem Benutzer: weiche aus auf %s", base.string(), pattern);
        replacement = pattern;
    }
    return replacement;
}

}  // namespace orlo
