// Installation and removal of the always-on service on Windows: the
// executable in the install folder, the enrolment, the protected data
// folder, the service "OrloRemote" with its recovery actions, the entry in
// the list of installed programs. Both need an elevated process.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <filesystem>
#include <functional>
#include <string>

#include "agent/service/data_folder_lock.hpp"
#include "base/error.hpp"
#include "base/win_handle.hpp"

namespace orlo {

// "OrloRemote" in ProgramFiles, and the installed executable inside it.
std::filesystem::path InstallDir();
std::filesystem::path installedExe();

// Whether the process's token is elevated (TokenElevation).
bool processElevated();

// Whether the process runs as the system account, as the service and the
// helper it starts do.
bool processIsSystem();

// Added to the error of a failed installation that had to stop the running
// service first: the computer stays unreachable until the next try.
inline constexpr std::string_view ServiceLeftStoppedNote =
    "Der Fernwartungsdienst wurde dafür angehalten und läuft nicht mehr. Bitte wiederholen Sie die Installation.";

// Asks the service to stop and waits for it: every 200 ms, about 30 s at
// most. A service that is not running is no error; a refused request, a
// failed query or a service still running after the wait are. Once
// stopped, its process gets up to 5 s more to end.
Status stopService(SC_HANDLE service);

// Installations and removals on one computer run one after another: two
// setups started at once would write the same files and enrol twice.
inline constexpr wchar_t SetupMutexName[] = L"Global\\OrloRemoteSetup";
class setupMutex {
public:
    // Waits (up to 10 minutes) until no other setup holds it.
    static Result<setupMutex> acquire();
    setupMutex(setupMutex&&) = default;
    ~setupMutex();

private:
    setupMutex() = default;
    WinHandle handle_;
};

// What the installer asks of the system where a test needs another answer
// than the system under test can give.
struct InstallSeams {
    std::function<bool()> elevated = processElevated;
    // Makes the data folder the administrators' alone.
    std::function<Status(const std::filesystem::path&)> lockDataFolder = orlo::lockDataFolder;
    std::function<Status(SC_HANDLE)> stopService = orlo::stopService;
    // ChangeServiceConfig2W.
    std::function<BOOL(SC_HANDLE, DWORD, void*)> changeConfig2 = [](SC_HANDLE s, DWORD level, void* info) {
        return ChangeServiceConfig2W(s, level, info);
    };
};

// Installs, or re-installs over an earlier installation; `token` may be
// empty when the computer was enrolled before.
Status Install(const std::string& server, const std::string& token);
Status installWith(const InstallSeams& seams, const std::string& server, const std::string& token);

// Removes the service, the uninstall entry and the data folder. Only a
// missing elevation and an unreachable service manager fail it; the rest is
// done as far as it goes.
Status Uninstall();
Status uninstallWith(const InstallSeams& seams);

// Starts a command interpreter that removes the install folder once this
// process has ended: it tries every two seconds, for about a minute, until
// the folder is gone.
void removeInstallDirLater();

// Restarts after 5, 10 and 30 seconds, reset after a day, also after a stop
// with an error code. The first failing call's error.
Status setRecovery(SC_HANDLE service, const InstallSeams& seams);

// Puts a copy of `source` at `destination` through `destination`.tmp, which
// is flushed before it replaces the file; the replaced file stays as
// `destination`.old. Any failure leaves `destination` as it was.
Status copyFile(const std::filesystem::path& source, const std::filesystem::path& destination);
// The same from an open file, read from its start.
Status copyFile(HANDLE source, const std::filesystem::path& destination);

// Opens the file to copy for reading while nobody may write, rename or
// delete it: the file the user consented to is the one installed, not one
// put in its place before the copy.
Result<WinHandle> openCopySource(const std::filesystem::path& source);

}  // namespace orlo

#endif
