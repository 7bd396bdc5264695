// The installation modes are not part of this build yet. Each
// says so and fails: a caller (the service manager, an installer script)
// must never take the missing work for done.
#include "app/modes.hpp"
#include "base/log.hpp"

namespace orlo {

namespace {

int unavailable(std::string_view mode) {
    logf("%s ist in diesem Build nicht verfügbar", mode);
    return 1;
}

}  // namespace

int runInstall(const std::string& /*server*/, const std::string& /*token*/, bool /*silent*/) {
    return unavailable("Die Installation (--install)");
}

int runUninstall(bool /*silent*/) { return unavailable("Die Deinstallation (--uninstall)"); }

int runSetupFromFilename(const std::string& /*server*/, const std::string& /*token*/) {
    return unavailable("Die Installation über den Dateinamen");
}

}  // namespace orlo
