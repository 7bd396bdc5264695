// The command line of orlo-server: "serve" (the default) runs the server,
// "user …" manages technicians (user_command.hpp), "release keygen" and
// "release sign" make the release key and sign agent builds with it.
#pragma once

namespace orlo::server {

// Gives the process's exit code.
int runCli(int argc, char** argv);

}  // namespace orlo::server
