#include <windows.h>
#include <sddl.h>

#include <atomic>
#include <memory>

#include "base/path_utf8.hpp"
#include "agent/link/private_files.hpp"
#include "base/win_handle.hpp"
#include "base/win_error.hpp"
#include "base/format.hpp"

namespace orlo {

namespace {

// Whether `path` names an existing folder, and whether it exists at all.
struct Existence {
    bool exists;
    bool directory;
};
Existence existence(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return {false, false};
    return {true, (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0};
}

Status writeAll(HANDLE h, std::string_view content) {
    while (!content.empty()) {
        const DWORD chunk = content.size() > 1u << 30 ? 1u << 30 : static_cast<DWORD>(content.size());
        DWORD written = 0;
        if (!WriteFile(h, content.data(), chunk, &written, nullptr)) return fail(lastWinError("WriteFile"));
        content.remove_prefix(written);
    }
    return {};
}

std::atomic<unsigned> tempCounter{0};

struct localFree {
    void operator()(void* p) const { LocalFree(p); }
};
using securityDescriptor = std::unique_ptr<void, localFree>;

// The SID of the process's user in its text form ("S-1-5-21-…").
Result<std::wstring> ownUserSid() {
    WinHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.receive())) {
        return fail(lastWinError("OpenProcessToken"));
    }
    alignas(TOKEN_USER) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD n = 0;
    if (!GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &n)) {
        return fail(lastWinError("GetTokenInformation"));
    }
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) {
        return fail(lastWinError("ConvertSidToStringSidW"));
    }
    std::wstring sid(text);
    LocalFree(text);
    return sid;
}

// The descriptor that `sddl` makes of the process's user's SID.
Result<securityDescriptor> privateSecurity(std::wstring (*sddlFor)(std::wstring_view userSid)) {
    auto user = ownUserSid();
    if (!user) return fail(user.error());
    const std::wstring sddl = sddlFor(*user);
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr)) {
        return fail(lastWinError("ConvertStringSecurityDescriptorToSecurityDescriptorW"));
    }
    return securityDescriptor(sd);
}

}  // namespace

// Full access for the process's user, the system account and the
// administrators, and nothing inherited from the parent: a folder made here
// does not take the access list of the folder it is made in (ProgramData lets
// every user read there), and passes its own on to everything inside.
std::wstring privateFolderSddl(std::wstring_view userSid) {
    return L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + std::wstring(userSid) + L")";
}

// The same entries for a file of its own: the folder may have existed before
// the agent made it (a device test, a save before the installation protects
// the folder) and let every user read.
std::wstring privateFileSddl(std::wstring_view userSid) {
    return L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;" + std::wstring(userSid) + L")";
}

Result<std::string> readWholeFile(const std::filesystem::path& file) {
    WinHandle h(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) {
        Error cause = lastWinError("CreateFileW");
        return fail(errorf("Datei %s lesen: %v", utf8Path(file), cause));
    }
    std::string content;
    char buffer[4096];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(h.get(), buffer, sizeof buffer, &n, nullptr)) {
            Error cause = lastWinError("ReadFile");
            return fail(errorf("Datei %s lesen: %v", utf8Path(file), cause));
        }
        if (n == 0) return content;
        content.append(buffer, n);
    }
}

Status createPrivateDirectories(const std::filesystem::path& dir) {
    if (dir.empty() || existence(dir).directory) return {};
    std::filesystem::path prefix = dir.root_path();
    for (const auto& part : dir.relative_path()) {
        prefix /= part;
        if (part.empty()) continue;
        const Existence e = existence(prefix);
        if (e.directory) continue;
        if (e.exists) return fail(errorf("Ordner %s anlegen: %v", utf8Path(prefix), winError("CreateDirectoryW", ERROR_ALREADY_EXISTS)));
        auto security = privateSecurity(privateFolderSddl);
        if (!security) return fail(errorf("Ordner %s anlegen: %v", utf8Path(prefix), security.error()));
        SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), security->get(), FALSE};
        if (!CreateDirectoryW(prefix.c_str(), &attributes)) {
            const DWORD code = GetLastError();
            if (code == ERROR_ALREADY_EXISTS && existence(prefix).directory) continue;
            return fail(errorf("Ordner %s anlegen: %v", utf8Path(prefix), winError("CreateDirectoryW", code)));
        }
    }
    return {};
}

Status writePrivateFile(const std::filesystem::path& file, std::string_view content) {
    // The replacing rename keeps the temporary file's descriptor.
    auto security = privateSecurity(privateFileSddl);
    if (!security) return fail(errorf("Datei %s schreiben: %v", utf8Path(file), security.error()));
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), security->get(), FALSE};
    // A temporary file left behind by a crashed writer keeps its name taken;
    // the next name is tried then.
    std::filesystem::path temp;
    HANDLE raw = INVALID_HANDLE_VALUE;
    DWORD code = ERROR_SUCCESS;
    for (int tries = 0; tries < 100; ++tries) {
        temp = tempSibling(file, GetCurrentProcessId(), tempCounter++);
        raw = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        code = GetLastError();
        if (raw != INVALID_HANDLE_VALUE || (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS)) break;
    }
    if (raw == INVALID_HANDLE_VALUE) {
        return fail(errorf("Datei %s anlegen: %v", utf8Path(temp), winError("CreateFileW", code)));
    }
    WinHandle h(raw);

    auto failAndRemove = [&](Error cause) -> Status {
        h.close();
        DeleteFileW(temp.c_str());
        return fail(errorf("Datei %s schreiben: %v", utf8Path(file), cause));
    };
    if (auto written = writeAll(h.get(), content); !written) return failAndRemove(written.error());
    if (!FlushFileBuffers(h.get())) return failAndRemove(lastWinError("FlushFileBuffers"));
    if (!h.close()) return failAndRemove(lastWinError("CloseHandle"));
    if (!MoveFileExW(temp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return failAndRemove(lastWinError("MoveFileExW"));
    }
    return {};
}

}  // namespace orlo
