// The records of the console protocol as JSON objects.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/msg.hpp"
#include "store/audit.hpp"
#include "store/devices.hpp"
#include "store/tokens.hpp"

namespace orlo::server {

using json = nlohmann::json;

json deviceJson(const DeviceRecord& d, bool online);
// `now` in Unix seconds decides "usable".
json tokenJson(const TokenRecord& t, std::int64_t now);
json auditJson(const AuditEntry& e);
json iceServersJson(const std::vector<ICEServer>& servers);

// One message as text; invalid UTF-8 becomes U+FFFD instead of failing.
std::string dumpJson(const json& message);

}  // namespace orlo::server
