#include "agent/service/install_system_windows.hpp"

#include "agent/service/install.hpp"
#include "base/env.hpp"
#include "base/path_utf8.hpp"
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

void stopService(SC_HANDLE service) {
    WinHandle process = serviceProcess(service);
    SERVICE_STATUS status{};
    if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) return;
    for (int i = 0; i < 50 && status.dwCurrentState != SERVICE_STOPPED; ++i) {
        Sleep(200);
        if (!QueryServiceStatus(service, &status)) return;
    }
    // A stopped service's process may still be writing its last log line,
    // which keeps the data folder from being removed.
    if (process && status.dwCurrentState == SERVICE_STOPPED) WaitForSingleObject(process.get(), 5000);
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

std::filesystem::path InstallDir() { return pathFromUtf8(installDirIn(getEnv("ProgramFiles").value_or(""))); }

std::filesystem::path installedExe() { return InstallDir() / pathFromUtf8(InstalledExeName); }

}  // namespace orlo
