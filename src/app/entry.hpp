// The program's entry: reads the command line, picks one run mode, runs it
// and gives its exit code.
#pragma once

#include <string>
#include <vector>

namespace orlo {

// `args` are the arguments after the program name, UTF-8.
int runMain(const std::vector<std::string>& args);

}  // namespace orlo
