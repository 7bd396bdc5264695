#include "agent/service/install_plan.hpp"

#include "agent/link/run_command.hpp"
#include "base/format.hpp"

namespace orlo {

std::string installDirIn(std::string_view programFiles) {
    std::string dir(programFiles.empty() ? std::string_view("C:\\Program Files") : programFiles);
    if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
    return dir + "OrloRemote";
}

std::string createdBinaryPath(const std::string& exe) { return windowsCommandLine({exe}) + " --service"; }

std::string updatedBinaryPath(const std::string& exe) { return "\"" + exe + "\" --service"; }

bool sasPolicyNeedsSetting(std::optional<std::uint32_t> current) { return !current || (*current | 2u) != 3u; }

std::vector<RegistryValue> uninstallEntry(const std::string& exe, const std::string& installDir,
                                          std::string_view version) {
    return {
        {"DisplayName", std::string(ServiceDisplayName)},
        {"DisplayVersion", std::string(version)},
        {"Publisher", std::string("Orlo Support")},
        {"DisplayIcon", exe},
        {"InstallLocation", installDir},
        {"UninstallString", "\"" + exe + "\" --uninstall"},
        {"NoModify", std::uint32_t{1}},
        {"NoRepair", std::uint32_t{1}},
    };
}

std::vector<std::string> protectDataDirArguments(const std::string& dataDir) {
    return {dataDir, "/inheritance:r", "/grant:r", "*S-1-5-18:(OI)(CI)F", "/grant:r", "*S-1-5-32-544:(OI)(CI)F"};
}

Result<std::string> removalCommand(const std::string& installDir) {
    for (const char c : installDir) {
        if (c == '"' || c == '%' || static_cast<unsigned char>(c) < 0x20) {
            return fail(errorf("Installationsordner %q kann nicht entfernt werden", installDir));
        }
    }
    return "ping -n 3 127.0.0.1 >nul & rmdir /s /q \"" + installDir + "\"";
}

}  // namespace orlo
