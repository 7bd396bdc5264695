// Reads a technician's password without putting it on the command line: from
// an environment variable, or typed at the terminal without echo.
#pragma once

#include <string>

#include "base/error.hpp"
#include "config/config.hpp"

namespace orlo::server {

// The environment variable that may carry the new password.
inline constexpr const char* passwordEnvName = "ORLO_TECH_PASSWORD";

// The password from ORLO_TECH_PASSWORD, or asked twice at the terminal for
// `name`. Fails without either, or when the two entries differ.
Result<std::string> readNewPassword(const std::string& name, const EnvLookup& env);

}  // namespace orlo::server
