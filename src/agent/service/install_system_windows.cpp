#include "agent/service/install_system_windows.hpp"

#include "agent/service/install.hpp"
#include "base/env.hpp"
#include "base/path_utf8.hpp"
#include "base/win_handle.hpp"
#include "agent/service/install_plan.hpp"

namespace orlo {

void stopService(SC_HANDLE service) {
    SERVICE_STATUS status{};
    if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) return;
    for (int i = 0; i < 50 && status.dwCurrentState != SERVICE_STOPPED; ++i) {
        Sleep(200);
        if (!QueryServiceStatus(service, &status)) return;
    }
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
