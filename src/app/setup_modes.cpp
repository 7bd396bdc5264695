#include "app/setup_modes.hpp"

#include "agent/link/run_command.hpp"
#include "base/build_version.hpp"
#include "base/log.hpp"

namespace orlo {

int runInstallWith(const SetupSystem& system, const std::string& server, const std::string& token, bool silent) {
    // Only an elevated process may create the data folder: one made by a
    // user would stay that user's.
    if (system.elevated()) system.logToInstallLog();
    if (auto installed = system.install(server, token); !installed) {
        logf("Installation fehlgeschlagen: %v", installed.error());
        if (!silent) system.show(std::string(InstallFailedHeadline) + installed.error().message(), true);
        return 1;
    }
    logf("Installation erfolgreich (%s)", BuildVersion);
    if (!silent) system.show(InstalledMessage, false);
    return 0;
}

int runSetupFromFilenameWith(const SetupSystem& system, const std::string& server, const std::string& token) {
    if (!system.confirm(SetupQuestion)) return 0;
    if (system.elevated()) return runInstallWith(system, server, token, false);
    return elevateWith(system, elevatedInstallArguments(token, server));
}

int runUninstallWith(const SetupSystem& system, bool silent) {
    // The elevated copy is not told to be silent: it asks and reports itself.
    if (!system.elevated()) return elevateWith(system, "--uninstall");
    if (!silent && !system.confirm(UninstallQuestion)) return 0;
    if (auto removed = system.uninstall(); !removed) {
        if (!silent) system.show(std::string(UninstallFailedHeadline) + removed.error().message(), true);
        return 1;
    }
    if (!silent) system.show(UninstalledMessage, false);
    return 0;
}

int elevateWith(const SetupSystem& system, const std::string& arguments) {
    if (system.startElevated(arguments)) return 0;
    system.show(NoAdminRightsMessage, true);
    return 1;
}

std::string elevatedInstallArguments(const std::string& token, const std::string& server) {
    return "--install --token " + token + " --server " + quotedArgument(server);
}

}  // namespace orlo
