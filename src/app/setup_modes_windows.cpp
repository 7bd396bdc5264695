// The setup modes on Windows: the installer of the service library, the
// toolkit's message boxes and the "runas" start for administrator rights.
#include <windows.h>
#include <shellapi.h>

#include "agent/service/install.hpp"
#include "agent/service/setup_log.hpp"
#include "agent/ui/message_box.hpp"
#include "app/modes.hpp"
#include "app/setup_modes.hpp"
#include "base/exe_path.hpp"
#include "base/log.hpp"
#include "base/utf.hpp"
#include "base/win_error.hpp"

namespace orlo {

namespace {

// Windows asks the user for administrator consent; the copy runs on its own.
bool startElevated(const std::string& arguments) {
    auto exe = exePath();
    if (!exe) {
        logf("%v", exe.error());
        return false;
    }
    const std::u16string file = u16(*exe), parameters = u16(arguments);
    const auto started = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"runas", wide(file), wide(parameters), nullptr, SW_SHOWNORMAL));
    if (started <= 32) {
        logf("%v", lastWinError("ShellExecuteW"));
        return false;
    }
    return true;
}

SetupSystem windowsSetup() {
    SetupSystem system;
    system.elevated = processElevated;
    system.startElevated = startElevated;
    system.confirm = [](std::string_view question) { return confirm(question); };
    system.show = [](std::string_view text, bool isError) { Message(text, isError); };
    system.logToInstallLog = [] { SetupLog("install.log"); };
    system.install = [](const std::string& server, const std::string& token) { return Install(server, token); };
    system.uninstall = [] { return Uninstall(); };
    return system;
}

}  // namespace

int runInstall(const std::string& server, const std::string& token, bool silent) {
    return runInstallWith(windowsSetup(), server, token, silent);
}

int runUninstall(bool silent) { return runUninstallWith(windowsSetup(), silent); }

int runSetupFromFilename(const std::string& server, const std::string& token) {
    return runSetupFromFilenameWith(windowsSetup(), server, token);
}

}  // namespace orlo
