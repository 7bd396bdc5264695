// The command line of orlo-server: "serve" (the default) runs the server,
// "user …" manages technicians (user_command.hpp).
#pragma once

namespace orlo::server {

// Gives the process's exit code.
int runCli(int argc, char** argv);

}  // namespace orlo::server
