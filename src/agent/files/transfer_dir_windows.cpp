#include <windows.h>
#include <userenv.h>
#include <wtsapi32.h>

#include <string>

#include "agent/files/file_transfer.hpp"
#include "base/win_handle.hpp"

namespace orlo {
namespace {

// Whether the process runs under the system account, as the service's
// session helper does. Only such a process may take another user's token.
bool runsAsSystem() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
    WinHandle token(raw);
    alignas(TOKEN_USER) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD n = 0;
    if (!GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &n)) return false;
    return IsWellKnownSid(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, WinLocalSystemSid) != 0;
}

// The profile folder of the user logged on in this process's session; empty
// when there is none or it cannot be had.
std::filesystem::path sessionUserProfile() {
    DWORD session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) return {};
    HANDLE raw = nullptr;
    if (!WTSQueryUserToken(session, &raw)) return {};
    WinHandle token(raw);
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

}  // namespace

std::filesystem::path transferBaseDir() {
    if (runsAsSystem()) {
        const std::filesystem::path profile = sessionUserProfile();
        if (!profile.empty()) return profile / L"AppData" / L"Local" / L"Temp" / L"OrloRemote";
    }
    return processTemp() / L"OrloRemote";
}

}  // namespace orlo
