// Enrolment: a computer presents an installation token to the server once and
// receives the identity it greets the server with from then on.
#pragma once

#include <string>

#include "agent/link/client.hpp"
#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "protocol/msg.hpp"

namespace orlo {

// The identity the server issued; opaque texts, possibly empty.
struct Enrollment {
    std::string DeviceID;
    std::string Secret;
};

// Exchanges `token` and the computer's description for a device identity on
// a connection of its own, closed before returning.
Result<Enrollment> Enroll(const Context& ctx, const std::string& server, const std::string& token,
                          const std::string& hostname, const std::string& user, const std::string& os,
                          const std::string& version);

// The same over connections from `dialer`, with the reply's time limit on
// `clock`.
Result<Enrollment> enroll(const Context& ctx, const DialFunc& dialer, Clock& clock, const std::string& server,
                          const std::string& token, const DeviceInfo& info);

}  // namespace orlo
