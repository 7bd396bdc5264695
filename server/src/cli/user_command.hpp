// "orlo-server user …": technicians' accounts from the command line, also
// while the server runs (it notices changes in the database within a second).
#pragma once

#include <string>
#include <vector>

namespace orlo::server {

// `args` starts with the subcommand (add, list, remove, passwd, disable,
// enable). Gives the exit code: 0 done, 1 failed, 2 wrong call.
int runUserCommand(const std::vector<std::string>& args);

}  // namespace orlo::server
