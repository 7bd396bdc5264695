// The WebSocket address of an endpoint on the support server.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orlo {

// `server` is the server's base address (http or https, any letter case, with
// or without trailing slashes and a path); `path` is appended to its path.
// http becomes ws, https wss; host, port, query and fragment stay:
//
//   wsURL("https://example.org/support/", "/ws/agent")
//     == "wss://example.org/support/ws/agent"
Result<std::string> wsURL(std::string_view server, std::string_view path);

}  // namespace orlo
