#include "agent/service/install_system_windows.hpp"

#include "agent/service/install.hpp"
#include "base/env.hpp"
#include "base/path_utf8.hpp"
#include "base/win_error.hpp"
#include "base/win_handle.hpp"
#include "agent/service/install_plan.hpp"

namespace orlo {

namespace {

// The service's process, for waiting on its end; empty when it has none.
WinHandle serviceProcess(SC_HANDLE service) {
    SERVICE_STATUS_PROCESS status{};
    DWORD n = 0;
    if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status, &n) ||
        status.dwProcessId == 0) {
        return {};
    }
    return WinHandle(OpenProcess(SYNCHRONIZE, FALSE, status.dwProcessId));
}

}  // namespace

Status stopService(SC_HANDLE service) {
    WinHandle process = serviceProcess(service);
    SERVICE_STATUS status{};
    if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) {
        const DWORD code = GetLastError();
        if (code == ERROR_SERVICE_NOT_ACTIVE) return {};
        return fail(winError("ControlService", code));
    }
    for (int i = 0; i < 150 && status.dwCurrentState != SERVICE_STOPPED; ++i) {
        Sleep(200);
        if (!QueryServiceStatus(service, &status)) return fail(lastWinError("QueryServiceStatus"));
    }
    if (status.dwCurrentState != SERVICE_STOPPED) return fail("Der Dienst hat sich nach 30 Sekunden nicht beendet.");
    // A stopped service's process may still be writing its last log line,
    // which keeps the data folder from being removed.
    if (process) WaitForSingleObject(process.get(), 5000);
    return {};
}

bool serviceActive(SC_HANDLE service) {
    SERVICE_STATUS status{};
    return QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED;
}

bool processElevated() {
    WinHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.receive())) return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    return GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size) &&
           elevation.TokenIsElevated != 0;
}

bool processIsSystem() {
    WinHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.receive())) return false;
    alignas(TOKEN_USER) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &size)) return false;
    return IsWellKnownSid(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, WinLocalSystemSid) != FALSE;
}

std::filesystem::path InstallDir() { return pathFromUtf8(installDirIn(getEnv("ProgramFiles").value_or(""))); }

std::filesystem::path installedExe() { return InstallDir() / pathFromUtf8(InstalledExeName); }

}  // namespace orlo
