#include <windows.h>

#include <utility>

#include "agent/files/file_io.hpp"
#include "agent/files/session_user.hpp"
#include "base/win_error.hpp"

namespace orlo {
namespace {

HANDLE handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// 100-nanosecond ticks since 1601 to the calendar clock.
WallTime fromFileTime(const FILETIME& ft) {
    const std::uint64_t ticks = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    constexpr std::uint64_t unixEpoch = 116444736000000000ULL;
    const auto since = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>(
        static_cast<std::int64_t>(ticks) - static_cast<std::int64_t>(unixEpoch));
    return WallTime(std::chrono::duration_cast<WallTime::duration>(since));
}

// Symbolic links and junctions lead elsewhere; other reparse points (cloud
// placeholders, deduplicated files) are ordinary files and folders.
bool isLink(const std::filesystem::path& path) {
    WIN32_FIND_DATAW found{};
    HANDLE h = FindFirstFileW(path.c_str(), &found);
    // Cannot tell: take it for a link, which is only ever skipped.
    if (h == INVALID_HANDLE_VALUE) return true;
    FindClose(h);
    return found.dwReserved0 == IO_REPARSE_TAG_SYMLINK || found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT;
}

bool isDirectory(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

Result<LocalFile> LocalFile::create(const std::filesystem::path& path) {
    sessionUserScope user;
    if (!user.status()) return fail(user.status().error());
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail(lastWinError("CreateFileW"));
    return LocalFile(reinterpret_cast<std::intptr_t>(h));
}

Result<LocalFile> LocalFile::openRead(const std::filesystem::path& path) {
    sessionUserScope user;
    if (!user.status()) return fail(user.status().error());
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail(lastWinError("CreateFileW"));
    return LocalFile(reinterpret_cast<std::intptr_t>(h));
}

Result<std::size_t> LocalFile::read(std::span<std::uint8_t> out) {
    if (!isOpen()) return fail(std::string(ClosedFile));
    const DWORD want = out.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(out.size());
    DWORD n = 0;
    if (!ReadFile(handle(h_), out.data(), want, &n, nullptr)) return fail(lastWinError("ReadFile"));
    return static_cast<std::size_t>(n);
}

Status LocalFile::write(std::span<const std::uint8_t> data) {
    if (!isOpen()) return fail(std::string(ClosedFile));
    while (!data.empty()) {
        const DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
        DWORD written = 0;
        if (!WriteFile(handle(h_), data.data(), chunk, &written, nullptr)) return fail(lastWinError("WriteFile"));
        data = data.subspan(written);
    }
    return {};
}

Status LocalFile::flush() {
    if (!isOpen()) return fail(std::string(ClosedFile));
    if (!FlushFileBuffers(handle(h_))) return fail(lastWinError("FlushFileBuffers"));
    return {};
}

void LocalFile::close() {
    if (h_ == -1) return;
    CloseHandle(handle(h_));
    h_ = -1;
}

Result<EntryInfo> entryInfo(const std::filesystem::path& path) {
    sessionUserScope user;
    if (!user.status()) return fail(user.status().error());
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        return fail(lastWinError("GetFileAttributesExW"));
    }
    EntryInfo info;
    const DWORD attributes = data.dwFileAttributes;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && isLink(path)) {
        info.kind = EntryInfo::Kind::Other;
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        info.kind = EntryInfo::Kind::Directory;
    } else if ((attributes & FILE_ATTRIBUTE_DEVICE) == 0) {
        info.kind = EntryInfo::Kind::Regular;
    }
    info.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    info.modified = fromFileTime(data.ftLastWriteTime);
    return info;
}

Status makeDirs(const std::filesystem::path& dir) {
    sessionUserScope user;
    if (!user.status()) return fail(user.status().error());
    std::filesystem::path prefix = dir.root_path();
    for (const auto& part : dir.relative_path()) {
        if (part.empty()) continue;
        prefix /= part;
        if (CreateDirectoryW(prefix.c_str(), nullptr)) continue;
        const DWORD code = GetLastError();
        // ERROR_ACCESS_DENIED is what a drive's root or a protected folder on
        // the way gives although it exists.
        if ((code == ERROR_ALREADY_EXISTS || code == ERROR_ACCESS_DENIED) && isDirectory(prefix)) continue;
        return fail(winError("CreateDirectoryW", code));
    }
    return {};
}

Status renameEntry(const std::filesystem::path& from, const std::filesystem::path& to) {
    sessionUserScope user;
    if (!user.status()) return fail(user.status().error());
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return fail(lastWinError("MoveFileExW"));
    return {};
}

Status removeEntry(const std::filesystem::path& path) {
    sessionUserScope user;
    if (!user.status()) return fail(user.status().error());
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return fail(lastWinError("GetFileAttributesW"));
    // A junction or a link to a folder is a folder entry: removing it leaves
    // its target alone.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        if (!RemoveDirectoryW(path.c_str())) return fail(lastWinError("RemoveDirectoryW"));
        return {};
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    }
    if (!DeleteFileW(path.c_str())) return fail(lastWinError("DeleteFileW"));
    return {};
}

}  // namespace orlo
