// The Origin check of requests that act for a logged-in technician (the
// console's WebSocket, login and logout): a browser names the page that
// started a request in Origin, and only pages of this server may act here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orlo::server {

// "scheme://host[:port]" in lower case without a default port, or none when
// `origin` is not of that form (for example "null").
std::optional<std::string> canonicalOrigin(std::string_view origin);

// True when `origin` names this server: it is one of `extra` (canonical
// origins such as that of the public address), or its host and port equal
// the request's Host header and that Host is the public address's name, an
// address literal or localhost (any other name may have been pointed at this
// server by an attacker's page). An empty or malformed Origin is refused.
bool originAllowed(std::string_view origin, std::string_view host, const std::vector<std::string>& extra);

}  // namespace orlo::server
