// The file operations of the file transfer, with the system's error texts
// ("open: Permission denied", "CreateFileW: Zugriff verweigert.").
//
// Links are never followed where the transfer walks or removes folders: a
// symbolic link or a Windows junction is an entry of its own kind, so a walk
// cannot leave the tree it was given and a clean-up cannot delete what a link
// points to.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"

namespace orlo {

// An open file, closed when the object goes. Reading or writing a closed
// one fails with "Datei geschlossen".
class LocalFile {
public:
    LocalFile() = default;
    LocalFile(LocalFile&& other) noexcept : h_(std::exchange(other.h_, -1)) {}
    LocalFile& operator=(LocalFile&& other) noexcept {
        if (this != &other) {
            close();
            h_ = std::exchange(other.h_, -1);
        }
        return *this;
    }
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;
    ~LocalFile() { close(); }

    // Creates `path` for reading and writing; an existing file of that name
    // is emptied. Mode 0666 before the umask where the system has modes.
    static Result<LocalFile> create(const std::filesystem::path& path);
    static Result<LocalFile> openRead(const std::filesystem::path& path);

    // Up to out.size() bytes from the current position; 0 at the end.
    Result<std::size_t> read(std::span<std::uint8_t> out);
    // All of `data` at the current position.
    Status write(std::span<const std::uint8_t> data);
    // Waits until what was written is on the disk.
    Status flush();

    bool isOpen() const { return h_ != -1; }
    void close();

    static constexpr std::string_view ClosedFile = "Datei geschlossen";

private:
    explicit LocalFile(std::intptr_t h) : h_(h) {}
    // A descriptor, or a HANDLE on Windows; -1 (INVALID_HANDLE_VALUE) for none.
    std::intptr_t h_ = -1;
};

// What an entry is, without following a link.
struct EntryInfo {
    enum class Kind { Regular, Directory, Other };  // Other: links, pipes, devices
    Kind kind = Kind::Other;
    std::int64_t size = 0;
    WallTime modified;
};
Result<EntryInfo> entryInfo(const std::filesystem::path& path);

// The names of a folder's entries, sorted by their UTF-8 bytes.
Result<std::vector<std::string>> listNames(const std::filesystem::path& dir);

// Creates `dir` and every missing folder above it (mode 0755 where the
// system has modes); folders that exist are fine.
Status makeDirs(const std::filesystem::path& dir);

// Removes one file, link or empty folder.
Status removeEntry(const std::filesystem::path& path);

// Renames a file; fails where `to` exists on Windows and replaces it
// elsewhere. On Windows the rename is on the disk when the call returns.
Status renameEntry(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes `path` and, if it is a folder (not a link to one), everything
// below it. Failures are skipped: whatever can be removed is.
void removeTree(const std::filesystem::path& path);

// One entry met by walkTree.
struct WalkEntry {
    std::filesystem::path path;
    // The path below the walk's start, beginning with the start's own name,
    // parts separated by "/".
    std::string name;
    Result<EntryInfo> info;
    // For a folder: whether it could be listed and has entries.
    bool hasEntries = false;
};

// Visits `start` and, when it is a folder, everything below it: a folder
// before its contents, each folder's entries in name order. Links are
// visited but not followed; the contents of a folder that cannot be read or
// listed are skipped. `visit` returns false to end the whole walk, and then
// walkTree returns false as well.
bool walkTree(const std::filesystem::path& start, const std::function<bool(const WalkEntry&)>& visit);

// The last element of a path; a trailing separator is ignored.
std::string lastElement(const std::filesystem::path& path);

}  // namespace orlo
