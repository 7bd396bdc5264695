#include "config/config.hpp"

#include <cstdlib>

#include "util/origin_check.hpp"

namespace orlo::server {

std::string ServerConfig::databaseText() const {
    return database ? "PostgreSQL " + database->where : "SQLite " + databaseFile().string();
}

std::vector<std::string> ServerConfig::extraOrigins() const {
    if (publicUrl.empty()) return {};
    const std::size_t pathStart = publicUrl.find('/', publicUrl.find("//") + 2);
    auto origin = canonicalOrigin(publicUrl.substr(0, pathStart));
    if (!origin) return {};
    return {*origin};
}

EnvLookup processEnv() {
    return [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        if (!v) return std::nullopt;
        return std::string(v);
    };
}

}  // namespace orlo::server
