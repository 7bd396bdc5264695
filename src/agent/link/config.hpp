// The enrolled device's identity in "device.json" inside the agent's data
// folder. The file holds the device secret in plain text, so it and its folder
// are created for their owner only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/data_dir.hpp"
#include "base/error.hpp"

namespace orlo {

struct DeviceConfig {
    std::string Server;    // "server": base address of the support server
    std::string DeviceID;  // "deviceId": issued by the server at enrolment
    std::string Secret;    // "secret": proves the device's identity in every greeting

    bool operator==(const DeviceConfig&) const = default;
};

// What LoadConfig found. A file that cannot be read gives no record and an
// error; a file that was read but does not parse gives a record with whatever
// could be taken from it and the parser's error. Whoever only needs to know
// whether the computer was ever enrolled asks for `config`; whoever wants to
// connect with it treats any `error` as "not enrolled".
struct LoadedConfig {
    std::optional<DeviceConfig> config;
    std::optional<Error> error;
};

// "device.json" inside DataDir().
std::filesystem::path ConfigPath();

LoadedConfig LoadConfig();

// Creates the data folder if needed and replaces "device.json" as a whole.
Status SaveConfig(const DeviceConfig& config);

// The file's exact content: one key per line in the order server, deviceId,
// secret, indented by two spaces, no line feed after the closing brace.
std::string marshalConfig(const DeviceConfig& config);

// Reads the file's content: unknown keys are ignored, missing keys and null
// values leave their field empty.
LoadedConfig parseConfig(std::string_view text);

}  // namespace orlo
