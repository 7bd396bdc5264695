// Short-lived TURN credentials in the scheme TURN servers such as coturn
// check with a shared secret ("use-auth-secret"): the user name is
// "<expiry in Unix seconds>:<name>", the password the Base64 of
// HMAC-SHA1(secret, user name). Each session gets its own, so a customer
// never holds a credential that outlives it by much.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/msg.hpp"

namespace orlo::server {

ICEServer turnCredentials(const std::vector<std::string>& urls, std::string_view secret, std::string_view name,
                          std::int64_t expiresUnix);

}  // namespace orlo::server
