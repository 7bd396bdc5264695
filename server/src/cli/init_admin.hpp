// --init-admin: the first technician of a fresh data folder, with a random
// one-time password. Under a service manager standard output ends up in a
// journal that others may read, so the password goes to standard output only
// when it is a terminal, and otherwise into a file of the data folder that
// only the server's user can read.
#pragma once

#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "hub/services.hpp"

namespace orlo::server {

inline constexpr const char* initAdminPasswordFile = "init-admin-password.txt";

// Does nothing when a technician exists already. `terminal`: standard
// output is a terminal.
Status initAdmin(Services& s, const std::string& name, bool terminal);

}  // namespace orlo::server
