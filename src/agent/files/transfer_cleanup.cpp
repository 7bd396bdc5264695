// Received batches stay on disk for a day, so the customer can still open
// them after the session; the next session start removes older ones.
#include "agent/files/file_transfer.hpp"
#include "base/path_utf8.hpp"

namespace orlo {

void cleanupTransfers() { cleanupTransfers(transferBaseDir(), systemClock().wallNow()); }

void cleanupTransfers(const std::filesystem::path& base, WallTime now) {
    // The base lies in a folder the user may write to, while the session
    // helper deletes as the system account: a link or junction put in its
    // place would make it delete whatever the link points to.
    auto baseInfo = entryInfo(base);
    if (!baseInfo || baseInfo->kind != EntryInfo::Kind::Directory) return;
    auto names = listNames(base);
    if (!names) return;
    for (const std::string& name : *names) {
        const std::filesystem::path entry = base / pathFromUtf8(name);
        auto info = entryInfo(entry);
        if (!info || now - info->modified <= TransferMaxAge) continue;
        removeTree(entry);
    }
}

}  // namespace orlo
