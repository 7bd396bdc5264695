#include "agent/link/config.hpp"

#include "agent/link/private_files.hpp"
#include "base/format.hpp"
#include "base/path_utf8.hpp"

namespace orlo {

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
