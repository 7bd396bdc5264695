#include "base/data_dir.hpp"

#include <optional>
#include <string>

#include "base/env.hpp"
#include "base/path_utf8.hpp"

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

}  // namespace orlo
