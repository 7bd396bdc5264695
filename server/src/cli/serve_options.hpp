// The command line of "serve": its options, each with an environment
// variable as fallback (the option wins), and the program's usage text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "cli/option_table.hpp"
#include "config/config.hpp"
#include "protocol/msg.hpp"

namespace orlo::server {

// The options after "serve" (or with no command), then the environment for
// what they leave unset. Fails on unknown options, bad values and unsafe
// combinations (plain HTTP on a public address unless allowed, one TLS file
// without the other).
Result<ServerConfig> parseServeOptions(const std::vector<std::string>& args, const EnvLookup& env);

// The options of serve, in the order their values are taken.
std::span<const Option<ServerConfig>> serveOptions();
// One of them, for commands that take it too (--data, --db).
const Option<ServerConfig>& serveOption(std::string_view name);

// Parses ICE servers as JSON: a list of {"urls": [...] or "...", "username",
// "credential"} with stun:, stuns:, turn: or turns: addresses.
Result<std::vector<ICEServer>> parseIceServers(std::string_view json);

// True for 127.0.0.0/8, ::1 and "localhost".
bool isLoopbackHost(std::string_view host);

}  // namespace orlo::server
