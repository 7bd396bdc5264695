// copyFile: the executable reaches the install folder whole or not at all.
#include <vector>

#include "agent/service/install.hpp"
#include "base/win_error.hpp"
#include "base/win_handle.hpp"

namespace orlo {

namespace {

std::filesystem::path withSuffix(const std::filesystem::path& file, const wchar_t* suffix) {
    std::filesystem::path p = file;
    p += suffix;
    return p;
}

Status copyBytes(HANDLE from, HANDLE to) {
    std::vector<char> buffer(1 << 16);
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(from, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr))
            return fail(lastWinError("ReadFile"));
        if (read == 0) return {};
        for (DWORD done = 0; done < read;) {
            DWORD written = 0;
            if (!WriteFile(to, buffer.data() + done, read - done, &written, nullptr))
                return fail(lastWinError("WriteFile"));
            done += written;
        }
    }
}

}  // namespace

Status copyFile(const std::filesystem::path& source, const std::filesystem::path& destination) {
    const std::filesystem::path temp = withSuffix(destination, L".tmp"), old = withSuffix(destination, L".old");
    WinHandle from(CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!from) return fail(lastWinError("CreateFileW"));
    WinHandle to(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!to) return fail(lastWinError("CreateFileW"));
    if (auto copied = copyBytes(from.get(), to.get()); !copied) return copied;
    // On disk before it takes the executable's name: a power cut after the
    // rename must not leave an empty or partial service binary.
    if (!FlushFileBuffers(to.get())) return fail(lastWinError("FlushFileBuffers"));
    if (!to.close()) return fail(lastWinError("CloseHandle"));

    DeleteFileW(old.c_str());
    const bool setAside = MoveFileExW(destination.c_str(), old.c_str(), MOVEFILE_WRITE_THROUGH);
    if (!MoveFileExW(temp.c_str(), destination.c_str(), MOVEFILE_WRITE_THROUGH)) {
        Error cause = lastWinError("MoveFileExW");
        // The working executable goes back where it was.
        if (setAside) MoveFileExW(old.c_str(), destination.c_str(), MOVEFILE_WRITE_THROUGH);
        return fail(cause);
    }
    return {};
}

}  // namespace orlo
