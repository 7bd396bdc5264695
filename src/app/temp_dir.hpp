// The user's temporary folder, where quick mode keeps its log file.
#pragma once

#include <string>

#include "base/error.hpp"

namespace orlo {

// The folder the system reports for the user's temporary files, UTF-8,
// ending in a path separator.
Result<std::string> userTempDir();

}  // namespace orlo
