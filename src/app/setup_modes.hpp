// The setup and maintenance modes around the installer: asking the user,
// gaining administrator rights, the install log, the messages shown and the
// exit codes. The system's side comes in as SetupSystem, so the modes run
// with fakes in tests.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orlo {

inline constexpr std::string_view SetupQuestion =
    "Fernwartung dauerhaft installieren?\n\nIhr IT-Betreuer kann sich danach jederzeit mit diesem Computer "
    "verbinden, ohne dass Sie ein Programm starten müssen.\n\nDie Installation benötigt Administratorrechte.";
inline constexpr std::string_view UninstallQuestion = "Soll die Fernwartung von diesem Computer entfernt werden?";
inline constexpr std::string_view InstalledMessage =
    "Die Fernwartung wurde erfolgreich installiert.\n\nIhr IT-Betreuer kann sich nun bei Bedarf mit diesem "
    "Computer verbinden.";
inline constexpr std::string_view InstallFailedHeadline = "Die Installation ist fehlgeschlagen:\n\n";
inline constexpr std::string_view UninstalledMessage = "Die Fernwartung wurde entfernt.";
inline constexpr std::string_view UninstallFailedHeadline = "Deinstallation fehlgeschlagen:\n\n";
inline constexpr std::string_view NoAdminRightsMessage = "Ohne Administratorrechte ist die Installation nicht möglich.";

struct SetupSystem {
    // Whether the process runs with administrator rights.
    std::function<bool()> elevated;
    // Starts the program again with administrator rights and `arguments`,
    // without waiting for it; false when the user declined or it failed.
    std::function<bool(const std::string& arguments)> startElevated;
    // A yes/no question; true only for yes.
    std::function<bool(std::string_view question)> confirm;
    // A message for the user, as an error or as information.
    std::function<void(std::string_view text, bool isError)> show;
    // Sends the process's log to the install log.
    std::function<void()> logToInstallLog;
    std::function<Status(const std::string& server, const std::string& token)> install;
    std::function<Status()> uninstall;
};

int runInstallWith(const SetupSystem& system, const std::string& server, const std::string& token, bool silent);
int runSetupFromFilenameWith(const SetupSystem& system, const std::string& server, const std::string& token);
int runUninstallWith(const SetupSystem& system, bool silent);
// Starts the elevated copy with `arguments`; 0 once it runs, else 1 after
// telling the user that administrator rights are needed.
int elevateWith(const SetupSystem& system, const std::string& arguments);

// The command line of the elevated copy that installs with `token` against
// `server`; the address is one quoted argument whatever it holds.
std::string elevatedInstallArguments(const std::string& token, const std::string& server);

}  // namespace orlo
