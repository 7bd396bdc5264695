// The run modes the entry chooses from. Each gives the process's exit code.
#pragma once

#include <string>

namespace orlo {

// Quick mode with the chosen server address; 0 when the customer ended it.
int runQuick(const std::string& server);

// The Windows service host (--service).
int runService();
// The session helper the service starts (--helper).
int runHelper();
// Installs the always-on service and enrols the computer (--install).
int runInstall(const std::string& server, const std::string& token, bool silent);
// Removes the installation (--uninstall).
int runUninstall(bool silent);
// Connects as the enrolled device without the service (--device).
int runDeviceTest(const std::string& server, const std::string& token);
// Offers the installation for the token in the executable's file name.
int runSetupFromFilename(const std::string& server, const std::string& token);

}  // namespace orlo
