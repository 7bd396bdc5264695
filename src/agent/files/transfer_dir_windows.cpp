#include <windows.h>
#include <userenv.h>

#include <string>

#include "agent/files/file_transfer.hpp"
#include "agent/files/session_user.hpp"
#include "agent/files/session_user_windows.hpp"
#include "base/data_dir.hpp"
#include "base/win_handle.hpp"

namespace orlo {
namespace {

// The profile folder of the user logged on in this process's session; empty
// when there is none or it cannot be had.
std::filesystem::path sessionUserProfile() {
    WinHandle token = sessionUserToken();
    if (token.get() == nullptr) return {};
    DWORD n = 0;
    GetUserProfileDirectoryW(token.get(), nullptr, &n);
    if (n == 0) return {};
    std::wstring profile(n, L'\0');
    if (!GetUserProfileDirectoryW(token.get(), profile.data(), &n)) return {};
    profile.resize(wcsnlen(profile.c_str(), profile.size()));
    return std::filesystem::path(profile);
}

// The process's temporary folder as the system reports it. GetTempPath2W
// (newer systems) gives the system account a folder of its own.
std::filesystem::path processTemp() {
    using GetTempPathFunc = DWORD(WINAPI*)(DWORD, LPWSTR);
    static const auto getTempPath2 = reinterpret_cast<GetTempPathFunc>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
    const GetTempPathFunc get = getTempPath2 != nullptr ? getTempPath2 : GetTempPathW;
    wchar_t buffer[MAX_PATH + 1];
    const DWORD n = get(MAX_PATH + 1, buffer);
    if (n == 0 || n > MAX_PATH) return std::filesystem::path(L"C:\\Windows\\Temp");
    return std::filesystem::path(std::wstring(buffer, n));
}

bool isReparsePoint(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Removes a link or junction at `path` itself, never what it points to.
void removeLink(const std::filesystem::path& path) {
    if (!isReparsePoint(path)) return;
    if (!RemoveDirectoryW(path.c_str())) DeleteFileW(path.c_str());
}

// A folder below the user's profile that the system account may use: none of
// the folders from the profile down to it is a link or junction, so the user
// cannot send the system account's writes and deletions somewhere else. A
// link at the folder itself is removed first.
bool freeOfLinks(const std::filesystem::path& profile, const std::filesystem::path& folder) {
    removeLink(folder);
    std::filesystem::path at = profile;
    for (const auto& part : folder.lexically_relative(profile)) {
        at /= part;
        if (isReparsePoint(at)) return false;
    }
    return true;
}

}  // namespace

std::filesystem::path transferBaseDir() {
    if (runsAsSystem()) {
        // The service's session helper. Without a usable folder of the user
        // it keeps received files in the data folder, which only the system
        // account and administrators may enter.
        const std::filesystem::path inDataDir = DataDir() / L"transfers";
        const std::filesystem::path profile = sessionUserProfile();
        if (profile.empty()) return inDataDir;
        const std::filesystem::path folder = profile / L"AppData" / L"Local" / L"Temp" / L"OrloRemote";
        sessionUserScope user;
        return user.status() && freeOfLinks(profile, folder) ? folder : inDataDir;
    }
    return processTemp() / L"OrloRemote";
}

}  // namespace orlo
