// Every connection is a file descriptor, and the usual soft limit of 1024
// would end accepting long before the connection caps do.
#pragma once

#include <cstdint>

#include "base/error.hpp"

namespace orlo::server {

// Raises the soft limit of open files to the hard limit; gives the new soft
// limit.
Result<std::uint64_t> raiseOpenFileLimit();

}  // namespace orlo::server
