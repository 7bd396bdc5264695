// orlo-server: the support server for Orlo Support agents and consoles.
#include "cli/cli.hpp"

int main(int argc, char** argv) { return orlo::server::runCli(argc, argv); }
