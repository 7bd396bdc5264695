// Installation is a Windows matter: on Linux the setup modes say so and fail,
// so that no caller (an installer script) takes the missing work for done.
#include "app/modes.hpp"
#include "base/log.hpp"

namespace orlo {

namespace {

int unavailable(std::string_view mode) {
    logf("%s gibt es nur unter Windows", mode);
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
