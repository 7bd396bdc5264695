// What the installation writes where, as plain values: the service's names
// and command lines, its recovery actions, the uninstall entry, the policy
// value for Ctrl+Alt+Del and the commands the installation starts. The
// Windows installer carries them out; here they can be checked everywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace orlo {

inline constexpr std::string_view ServiceDisplayName = "Orlo Remote Fernwartung";
inline constexpr std::string_view ServiceDescription = "Ermöglicht die Fernwartung durch Ihren IT-Betreuer.";
inline constexpr std::string_view ServiceAccount = "LocalSystem";
inline constexpr std::string_view InstalledExeName = "OrloSupport.exe";
inline constexpr std::string_view UninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OrloRemote";
inline constexpr std::string_view PolicyKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
inline constexpr std::string_view SasPolicyValue = "SoftwareSASGeneration";

// The service is restarted 5, 10 and 30 seconds after a failure (the last
// delay for every later one); the count of failures starts again after a
// day without one.
inline constexpr std::uint32_t RecoveryDelaysMs[] = {5000, 10000, 30000};
inline constexpr std::uint32_t RecoveryResetSeconds = 86400;

// The install folder for the value of ProgramFiles: "OrloRemote" inside it,
// inside "C:\Program Files" when it is empty.
std::string installDirIn(std::string_view programFiles);

// The binary path of a newly created service: the executable quoted only
// when it needs it as one command-line argument, then " --service".
std::string createdBinaryPath(const std::string& exe);
// The binary path written over an existing service's: always quoted.
std::string updatedBinaryPath(const std::string& exe);

// Whether the policy value `current` (none when missing or not a DWORD) must
// be set to 1 so that services may send Ctrl+Alt+Del: unless it is 1 or 3.
bool sasPolicyNeedsSetting(std::optional<std::uint32_t> current);

// One value of the uninstall entry.
struct RegistryValue {
    std::string name;
    std::variant<std::string, std::uint32_t> data;  // REG_SZ or REG_DWORD
};
std::vector<RegistryValue> uninstallEntry(const std::string& exe, const std::string& installDir,
                                          std::string_view version);

// The arguments (after the program) that lock the data folder down to the
// system account and the administrators.
std::vector<std::string> protectDataDirArguments(const std::string& dataDir);

// The command text given to "cmd /c" after the removal: it waits about two
// seconds, until the uninstalling process has ended, then removes the
// install folder. A folder whose name would change the command (a quote, a
// percent sign, a control character) is refused.
Result<std::string> removalCommand(const std::string& installDir);

}  // namespace orlo
