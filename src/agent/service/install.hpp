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

#include "base/error.hpp"

namespace orlo {

// "OrloRemote" in ProgramFiles, and the installed executable inside it.
std::filesystem::path InstallDir();
std::filesystem::path installedExe();

// Whether the process's token is elevated (TokenElevation).
bool processElevated();

// Added to the error of a failed installation that had to stop the running
// service first: the computer stays unreachable until the next try.
inline constexpr std::string_view ServiceLeftStoppedNote =
    "Der Fernwartungsdienst wurde dafür angehalten und läuft nicht mehr. Bitte wiederholen Sie die Installation.";

// What the installer asks of the system where a test needs another answer
// than the system under test can give.
struct InstallSeams {
    std::function<bool()> elevated = processElevated;
    // ChangeServiceConfig2W.
    std::function<BOOL(SC_HANDLE, DWORD, void*)> changeConfig2 = [](SC_HANDLE s, DWORD level, void* info) {
        return ChangeServiceConfig2W(s, level, info);
    };
};

// Installs, or re-installs over an earlier installation; `token` may be
// empty when the computer was enrolled before.
Status Install(const std::string& server, const std::string& token);
Status installWith(const InstallSeams& seams, const std::string& server, const std::string& token);

// Removes the service, the uninstall entry, the data folder and, about two
// seconds later, the install folder. Only a missing elevation and an
// unreachable service manager fail it; the rest is done as far as it goes.
Status Uninstall();
Status uninstallWith(const InstallSeams& seams);

// Restarts after 5, 10 and 30 seconds, reset after a day, also after a stop
// with an error code. The first failing call's error.
Status setRecovery(SC_HANDLE service, const InstallSeams& seams);

// Puts a copy of `source` at `destination` through `destination`.tmp, which
// is flushed before it replaces the file; the replaced file stays as
// `destination`.old. Any failure leaves `destination` as it was.
Status copyFile(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace orlo

#endif
