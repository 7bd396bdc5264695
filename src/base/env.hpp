// Environment variables as UTF-8 texts. On Windows they are read from and
// written to the process environment block in UTF-16, so names and values
// outside the ANSI code page survive.
#pragma once

#include <optional>
#include <string>

#include "base/error.hpp"

namespace orlo {

// The value of `name`, or none when it is not set. A variable set to the
// empty text gives an empty value.
std::optional<std::string> getEnv(const std::string& name);

// Sets `name` to `value` for this process and the programs it starts.
Status setEnv(const std::string& name, const std::string& value);

// Removes `name` from this process's environment.
Status unsetEnv(const std::string& name);

}  // namespace orlo
