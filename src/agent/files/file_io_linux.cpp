#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include "agent/files/file_io.hpp"
#include "base/format.hpp"

namespace orlo {
namespace {

Error sysError(std::string_view call, int code) {
    return errorf("%s: %s", call, std::generic_category().message(code));
}

}  // namespace

Result<LocalFile> LocalFile::create(const std::filesystem::path& path) {
    // A link in place of a received file would redirect what is written.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return fail(sysError("open", errno));
    return LocalFile(fd);
}

Result<LocalFile> LocalFile::openRead(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(sysError("open", errno));
    return LocalFile(fd);
}

Result<std::size_t> LocalFile::read(std::span<std::uint8_t> out) {
    if (!isOpen()) return fail(std::string(ClosedFile));
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(h_), out.data(), out.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return fail(sysError("read", errno));
    }
}

Status LocalFile::write(std::span<const std::uint8_t> data) {
    if (!isOpen()) return fail(std::string(ClosedFile));
    while (!data.empty()) {
        const ssize_t n = ::write(static_cast<int>(h_), data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(sysError("write", errno));
        }
        data = data.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

Status LocalFile::flush() {
    if (!isOpen()) return fail(std::string(ClosedFile));
    if (::fsync(static_cast<int>(h_)) != 0) return fail(sysError("fsync", errno));
    return {};
}

void LocalFile::close() {
    if (h_ == -1) return;
    ::close(static_cast<int>(h_));
    h_ = -1;
}

Result<EntryInfo> entryInfo(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return fail(sysError("lstat", errno));
    EntryInfo info;
    if (S_ISREG(st.st_mode)) {
        info.kind = EntryInfo::Kind::Regular;
    } else if (S_ISDIR(st.st_mode)) {
        info.kind = EntryInfo::Kind::Directory;
    }
    info.size = static_cast<std::int64_t>(st.st_size);
    info.modified = WallTime(std::chrono::duration_cast<WallTime::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    return info;
}

Status makeDirs(const std::filesystem::path& dir) {
    std::filesystem::path prefix = dir.root_path();
    for (const auto& part : dir.relative_path()) {
        if (part.empty()) continue;
        prefix /= part;
        if (::mkdir(prefix.c_str(), 0755) == 0) continue;
        const int code = errno;
        struct stat st {};
        // stat, not lstat: a link to a folder on the way is the folder.
        if (code == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        return fail(sysError("mkdir", code));
    }
    return {};
}

Status renameEntry(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(sysError("rename", errno));
    return {};
}

Status removeEntry(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) == 0) return {};
    const int code = errno;
    if ((code == EISDIR || code == EPERM) && ::rmdir(path.c_str()) == 0) return {};
    return fail(sysError("unlink", code));
}

}  // namespace orlo
