// Enrolled devices: an id, the digest of the device's secret and the last
// description the device gave of itself. The secret itself leaves the server
// once, in the "enrolled" reply, and is never stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "protocol/msg.hpp"
#include "store/storage.hpp"

namespace orlo::server {

struct DeviceRecord {
    std::string id;
    std::string name;  // the host name at enrolment: what the console calls it
    DeviceInfo info;   // as of the last greeting
    std::int64_t enrolled = 0;
    std::int64_t lastSeen = 0;
};

struct DeviceCredentials {
    std::string id;
    std::string secret;
};

class DeviceStore {
public:
    DeviceStore(Db& db, Clock& clock) : db_(db), clock_(clock) {}

    // A new device with a fresh id and secret.
    Result<DeviceCredentials> create(const DeviceInfo& info, std::int64_t tokenId);
    // True when `id` is known and `secret` is its secret.
    Result<bool> check(std::string_view id, std::string_view secret);
    // Stores the description of a greeting and the time it came.
    Status seen(std::string_view id, const std::optional<DeviceInfo>& info);
    Result<std::optional<DeviceRecord>> get(std::string_view id);
    // Ordered by name.
    Result<std::vector<DeviceRecord>> list();
    // False when there is no such device.
    Result<bool> remove(std::string_view id);

private:
    Db& db_;
    Clock& clock_;
};

}  // namespace orlo::server
