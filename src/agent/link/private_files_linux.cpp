#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "base/path_utf8.hpp"
#include "agent/link/private_files.hpp"
#include "base/format.hpp"

namespace orlo {

namespace {

std::string errnoText(int err) { return std::generic_category().message(err); }

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { close(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    // Closes now and reports the result, which for a written file can carry
    // the write error of a delayed flush.
    int close() {
        if (fd_ < 0) return 0;
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

bool isDirectory(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Status writeAll(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errorf("write: %s", errnoText(errno)));
        }
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::atomic<unsigned> tempCounter{0};

}  // namespace

Result<std::string> readWholeFile(const std::filesystem::path& file) {
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        const int err = errno;
        return fail(errorf("Datei %s lesen: open: %s", utf8Path(file), errnoText(err)));
    }
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n == 0) return content;
        if (n < 0) {
            const int err = errno;
            if (err == EINTR) continue;
            return fail(errorf("Datei %s lesen: read: %s", utf8Path(file), errnoText(err)));
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

Status createPrivateDirectories(const std::filesystem::path& dir) {
    if (dir.empty() || isDirectory(dir)) return {};
    std::filesystem::path prefix = dir.root_path();
    for (const auto& part : dir.relative_path()) {
        prefix /= part;
        if (part.empty() || isDirectory(prefix)) continue;
        // Another process may create the same folder meanwhile: EEXIST on a
        // folder is success.
        if (::mkdir(prefix.c_str(), 0700) != 0) {
            const int err = errno;
            if (err == EEXIST && isDirectory(prefix)) continue;
            return fail(errorf("Ordner %s anlegen: mkdir: %s", utf8Path(prefix), errnoText(err)));
        }
    }
    return {};
}

Status writePrivateFile(const std::filesystem::path& file, std::string_view content) {
    // A temporary file left behind by a crashed writer keeps its name taken;
    // the next name is tried then.
    std::filesystem::path temp;
    int raw = -1;
    int err = 0;
    for (int tries = 0; tries < 100; ++tries) {
        temp = tempSibling(file, static_cast<unsigned long>(::getpid()), tempCounter++);
        raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        err = errno;
        if (raw >= 0 || err != EEXIST) break;
    }
    if (raw < 0) return fail(errorf("Datei %s anlegen: open: %s", utf8Path(temp), errnoText(err)));
    FileDescriptor fd(raw);

    auto failAndRemove = [&](Error cause) -> Status {
        fd.close();
        ::unlink(temp.c_str());
        return fail(errorf("Datei %s schreiben: %v", utf8Path(file), cause));
    };
    // The umask may have taken bits from the mode given to open; the file
    // must end up exactly read-write for its owner.
    if (::fchmod(fd.get(), 0600) != 0) return failAndRemove(errorf("fchmod: %s", errnoText(errno)));
    if (auto written = writeAll(fd.get(), content); !written) return failAndRemove(written.error());
    if (::fsync(fd.get()) != 0) return failAndRemove(errorf("fsync: %s", errnoText(errno)));
    if (fd.close() != 0) return failAndRemove(errorf("close: %s", errnoText(errno)));
    if (::rename(temp.c_str(), file.c_str()) != 0) return failAndRemove(errorf("rename: %s", errnoText(errno)));

    // Makes the rename itself durable; the file is in place either way.
    std::filesystem::path dir = file.parent_path();
    if (dir.empty()) dir = ".";
    FileDescriptor dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.get() >= 0) ::fsync(dirFd.get());
    return {};
}

}  // namespace orlo
