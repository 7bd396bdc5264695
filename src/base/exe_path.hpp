// Where the running program's executable lies.
#pragma once

#include <string>

#include "base/error.hpp"

namespace orlo {

// The executable's full path, UTF-8.
Result<std::string> exePath();

}  // namespace orlo
