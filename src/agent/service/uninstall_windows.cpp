// Uninstall: everything the installation made except the policy value, as
// far as it goes; the install folder goes last, after this process ended.
#include "agent/files/file_io.hpp"
#include "agent/link/config.hpp"
#include "agent/service/install.hpp"
#include "agent/service/install_plan.hpp"
#include "agent/service/install_system_windows.hpp"
#include "agent/service/service_body.hpp"
#include "base/log.hpp"
#include "base/path_utf8.hpp"
#include "base/system_folder_windows.hpp"
#include "base/utf.hpp"
#include "base/win_error.hpp"
#include "base/win_handle.hpp"

namespace orlo {

namespace {

// The running executable may lie in the install folder, so the folder is
// removed by a command interpreter that waits about two seconds for this
// process to end. cmd and the ping it runs come from the system folder, never
// from a folder the user could write to.
void removeInstallDirLater() {
    auto command = removalCommand(utf8Path(InstallDir()));
    if (!command) {
        logf("%v", command.error());
        return;
    }
    const std::filesystem::path system = systemFolder();
    const std::filesystem::path cmd = system / L"cmd.exe";
    auto line = toUtf16("cmd /c " + *command);
    if (!line) return;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(cmd.c_str(), wide(*line), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, system.c_str(),
                        &startup, &process)) {
        logf("%v", lastWinError("CreateProcessW"));
        return;
    }
    // Nothing waits for it.
    const WinHandle thread(process.hThread), child(process.hProcess);
}

}  // namespace

Status uninstallWith(const InstallSeams& seams) {
    if (!seams.elevated()) return fail("Für die Deinstallation sind Administratorrechte nötig.");
    ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) return fail(lastWinError("OpenSCManagerW"));

    const std::u16string name = wideText(ServiceName);
    if (ServiceHandle service(OpenServiceW(manager.get(), wide(name), SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
        service) {
        stopService(service.get());
        DeleteService(service.get());
    }
    const std::u16string key = wideText(UninstallKey);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, wide(key));
    // A link inside the data folder is removed as a link: what it leads to
    // stays untouched.
    removeTree(DataDir());
    removeInstallDirLater();
    return {};
}

Status Uninstall() { return uninstallWith(InstallSeams{}); }

}  // namespace orlo
