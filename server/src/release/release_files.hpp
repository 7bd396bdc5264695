// The agent build that the server hands out: "OrloSupport.exe", a text
// file "version" with its version and, for signed releases, a text file
// "signature" (base64) in the release folder. The executable's
// digest is computed when first asked for and again whenever the file
// changes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace orlo::server {

inline constexpr std::string_view agentExeName = "OrloSupport.exe";

class ReleaseFiles {
public:
    explicit ReleaseFiles(std::filesystem::path folder) : folder_(std::move(folder)) {}

    std::filesystem::path executable() const { return folder_ / std::string(agentExeName); }
    bool hasExecutable() const;

    // The body of "/agent/version": {"version":"…","sha256":"…"} and
    // "signature":"…" when the folder has one; fails when the executable or
    // its version file is missing.
    Result<std::string> versionRecord();

private:
    // The signature file's text; empty when there is none.
    std::string readSignature() const;

    std::filesystem::path folder_;
    // The digest cached for a size and modification time of the file.
    struct Cached {
        std::uintmax_t size;
        std::filesystem::file_time_type mtime;
        std::string sha256;
    };
    std::optional<Cached> cached_;
};

}  // namespace orlo::server
