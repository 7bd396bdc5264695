// The address a request really comes from. Behind a reverse proxy every
// connection comes from the proxy; only a proxy the administrator named is
// believed about the client it forwards for (X-Forwarded-For).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orlo::server {

// `remote` is the connection's peer. When it is one of `trustedProxies`,
// the rightmost X-Forwarded-For entry that is not itself a trusted proxy is
// the client; a missing or malformed header leaves `remote`.
std::string clientAddress(const std::string& remote, std::string_view forwardedFor,
                          const std::vector<std::string>& trustedProxies);

// The address in its canonical text form ("::ffff:10.0.0.1" as
// "10.0.0.1"), or empty when `text` is no IP address.
std::string canonicalAddress(std::string_view text);

}  // namespace orlo::server
