#include "agent/link/config.hpp"

#include "agent/link/env.hpp"
#include "base/path_utf8.hpp"
#include "agent/link/private_files.hpp"
#include "base/format.hpp"

namespace orlo {

namespace {

std::optional<std::string> nonEmptyEnv(const std::string& name) {
    auto value = getEnv(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

}  // namespace

std::filesystem::path DataDir() {
    if (auto programData = nonEmptyEnv("ProgramData")) return pathFromUtf8(*programData) / "OrloRemote";
    if (auto custom = nonEmptyEnv("ORLO_AGENT_DATA")) return pathFromUtf8(*custom);
    return std::filesystem::path(".") / "agent-data";
}

std::filesystem::path ConfigPath() { return DataDir() / "device.json"; }

LoadedConfig LoadConfig() {
    const std::filesystem::path path = ConfigPath();
    auto text = readWholeFile(path);
    if (!text) return {std::nullopt, text.error()};
    LoadedConfig loaded = parseConfig(*text);
    if (loaded.error) loaded.error = errorf("Konfiguration %s ungültig: %w", utf8Path(path), *loaded.error);
    return loaded;
}

Status SaveConfig(const DeviceConfig& config) {
    const std::filesystem::path dir = DataDir();
    if (auto created = createPrivateDirectories(dir); !created) return created;
    return writePrivateFile(dir / "device.json", marshalConfig(config));
}

}  // namespace orlo
