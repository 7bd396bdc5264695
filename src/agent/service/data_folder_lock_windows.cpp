#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <vector>

#include "agent/service/data_folder_lock.hpp"
#include "base/format.hpp"
#include "base/path_utf8.hpp"
#include "base/win_error.hpp"
#include "base/win_handle.hpp"

namespace orlo {

namespace {

// The data folder holds a handful of files in "logs"; deeper trees are
// someone else's doing.
constexpr int maxDepth = 16;

struct localFree {
    void operator()(void* p) const { LocalFree(p); }
};

// Taking ownership of, and reaching into, what a user made and closed to
// the administrators; the previous state comes back when this ends.
class takeOverPrivileges {
public:
    takeOverPrivileges() {
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token_.receive())) return;
        for (const wchar_t* name : {SE_TAKE_OWNERSHIP_NAME, SE_RESTORE_NAME, SE_BACKUP_NAME}) {
            TOKEN_PRIVILEGES wanted{1, {{{0, 0}, SE_PRIVILEGE_ENABLED}}};
            if (!LookupPrivilegeValueW(nullptr, name, &wanted.Privileges[0].Luid)) continue;
            TOKEN_PRIVILEGES before{};
            DWORD size = sizeof before;
            if (AdjustTokenPrivileges(token_.get(), FALSE, &wanted, sizeof before, &before, &size) &&
                GetLastError() == ERROR_SUCCESS && before.PrivilegeCount == 1) {
                previous_.push_back(before);
            }
        }
    }
    ~takeOverPrivileges() {
        for (auto& before : previous_) AdjustTokenPrivileges(token_.get(), FALSE, &before, 0, nullptr, nullptr);
    }
    takeOverPrivileges(const takeOverPrivileges&) = delete;
    takeOverPrivileges& operator=(const takeOverPrivileges&) = delete;

private:
    WinHandle token_;
    std::vector<TOKEN_PRIVILEGES> previous_;
};

Result<std::unique_ptr<void, localFree>> descriptor(const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr)) {
        return fail(lastWinError("ConvertStringSecurityDescriptorToSecurityDescriptorW"));
    }
    return std::unique_ptr<void, localFree>(sd);
}

Status secureEntry(const std::filesystem::path& path, bool folder) {
    auto sd = descriptor(folder ? LockedFolderSddl : LockedFileSddl);
    if (!sd) return fail(sd.error());
    PSID owner = nullptr;
    PACL dacl = nullptr;
    BOOL defaulted = FALSE, present = FALSE;
    if (!GetSecurityDescriptorOwner(sd->get(), &owner, &defaulted) ||
        !GetSecurityDescriptorDacl(sd->get(), &present, &dacl, &defaulted)) {
        return fail(lastWinError("GetSecurityDescriptorDacl"));
    }
    WinHandle h(CreateFileW(path.c_str(), READ_CONTROL | WRITE_DAC | WRITE_OWNER,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h) return fail(errorf("%s: %v", utf8Path(path), lastWinError("CreateFileW")));
    // Put in place of the entry since it was listed: not followed.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h.get(), &info)) return fail(lastWinError("GetFileInformationByHandle"));
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        return fail(errorf("%s ist eine Verknüpfung", utf8Path(path)));
    }
    const DWORD code = SetSecurityInfo(h.get(), SE_FILE_OBJECT,
                                       OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                           PROTECTED_DACL_SECURITY_INFORMATION,
                                       owner, nullptr, dacl, nullptr);
    if (code != ERROR_SUCCESS) return fail(errorf("%s: %v", utf8Path(path), winError("SetSecurityInfo", code)));
    return {};
}

// Removes the link at `path` itself; its target stays untouched.
Status removeLink(const std::filesystem::path& path, DWORD attributes) {
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str())) return {};
    Error cause = lastWinError(folder ? "RemoveDirectoryW" : "DeleteFileW");
    return fail(errorf("Verknüpfung %s entfernen: %v", utf8Path(path), cause));
}

Status createLocked(const std::filesystem::path& dir) {
    auto sd = descriptor(LockedFolderSddl);
    if (!sd) return fail(sd.error());
    SECURITY_ATTRIBUTES attributes{sizeof attributes, sd->get(), FALSE};
    if (!CreateDirectoryW(dir.c_str(), &attributes)) {
        return fail(errorf("Ordner %s anlegen: %v", utf8Path(dir), lastWinError("CreateDirectoryW")));
    }
    return {};
}

// Locks the folder first, so that nobody else can add to it while it is
// walked.
Status lockTree(const std::filesystem::path& dir, const DataFolderLockSeams& seams, int depth) {
    if (depth > maxDepth) return fail(errorf("%s: zu tief verschachtelt", utf8Path(dir)));
    if (auto st = seams.secure(dir, true); !st) return st;
    WIN32_FIND_DATAW entry{};
    const std::filesystem::path pattern = dir / L"*";
    HANDLE found = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (found == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND) return {};
        return fail(errorf("%s: %v", utf8Path(dir), lastWinError("FindFirstFileExW")));
    }
    std::unique_ptr<void, decltype(&FindClose)> search(found, &FindClose);
    do {
        const std::wstring_view name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::filesystem::path child = dir / std::wstring(name);
        Status st;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            st = removeLink(child, entry.dwFileAttributes);
        } else if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            st = lockTree(child, seams, depth + 1);
        } else {
            st = seams.secure(child, false);
        }
        if (!st) return st;
    } while (FindNextFileW(search.get(), &entry));
    if (GetLastError() != ERROR_NO_MORE_FILES) return fail(errorf("%s: %v", utf8Path(dir), lastWinError("FindNextFileW")));
    return {};
}

}  // namespace

Status lockDataFolderWith(const std::filesystem::path& dir, const DataFolderLockSeams& seams) {
    const takeOverPrivileges privileges;
    DWORD attributes = GetFileAttributesW(dir.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES && GetLastError() != ERROR_FILE_NOT_FOUND) {
        return fail(errorf("%s: %v", utf8Path(dir), lastWinError("GetFileAttributesW")));
    }
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        if (auto removed = removeLink(dir, attributes); !removed) return removed;
        attributes = INVALID_FILE_ATTRIBUTES;
    }
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (auto created = createLocked(dir); !created) return created;
    } else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return fail(errorf("%s ist kein Ordner", utf8Path(dir)));
    }
    return lockTree(dir, seams, 0);
}

Status lockDataFolder(const std::filesystem::path& dir) {
    return lockDataFolderWith(dir, DataFolderLockSeams{.secure = secureEntry});
}

}  // namespace orlo
