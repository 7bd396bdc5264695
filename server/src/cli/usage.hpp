// What the program says about how it is called.
#pragma once

#include <string>

namespace orlo::server {

// The commands and every option of serve.
std::string usageText();

// Prints `text` and the usage text to standard error; gives exit code 2.
int usageError(const std::string& text);

}  // namespace orlo::server
