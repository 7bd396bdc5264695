// Starting a system program without a shell or a visible window and
// collecting what it prints.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace orlo {

struct CommandOutput {
    // The program's exit code; on Linux a program ended by a signal gives
    // 128 plus the signal's number, as shells report it.
    int exitCode = 0;
    // Standard output and standard error together, in the order written.
    std::string output;
};

// Runs argv[0] (a full path) with the arguments argv[1..], standard input
// empty, and waits for it to end. Fails only when the program cannot be
// started; a program that fails gives its exit code.
using CommandRunner = std::function<Result<CommandOutput>(const std::vector<std::string>& argv)>;

// The system's runner: posix_spawn on Linux, CreateProcessW with a hidden
// window on Windows.
Result<CommandOutput> runCommand(const std::vector<std::string>& argv);

// The Windows command line for argv, quoted so that the program's
// CommandLineToArgvW (and the C runtime) splits it back into argv.
std::string windowsCommandLine(const std::vector<std::string>& argv);

// `arg` as one argument of a Windows command line, in double quotes even when
// it needs none.
std::string quotedArgument(const std::string& arg);

}  // namespace orlo
