// Whether a cookie session still stands for a technician: the session is
// live and the account exists, is enabled and has not changed since the
// login. The command line changes accounts from another process, so this
// asks the database each time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "hub/services.hpp"

namespace orlo::server {

// The technician's name, or none when the login has ended (a session whose
// account changed is ended here). An error when the database could not
// answer: that ends nothing, since a restarting or busy database says
// nothing about the login; the caller asks again later.
Result<std::optional<std::string>> signedInTechnician(Services& s, std::string_view token);

}  // namespace orlo::server
