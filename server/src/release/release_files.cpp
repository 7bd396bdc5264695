#include "release/release_files.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/format.hpp"
#include "protocol/json_write.hpp"
#include "release/release_signing.hpp"
#include "util/digest.hpp"

namespace orlo::server {

bool ReleaseFiles::hasExecutable() const {
    std::error_code ec;
    return std::filesystem::is_regular_file(executable(), ec);
}

std::string ReleaseFiles::readSignature() const {
    // Base64 of 64 bytes is 88 characters; anything much longer is not one.
    constexpr std::size_t maxSignatureBytes = 256;
    std::ifstream in(folder_ / std::string(releaseSignatureName), std::ios::binary);
    if (!in) return {};
    std::string text(maxSignatureBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > maxSignatureBytes) return {};
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

Result<std::string> ReleaseFiles::versionRecord() {
    std::ifstream in(folder_ / "version");
    if (!in) return fail(format("keine Versionsdatei in %s", folder_.string()));
    std::stringstream text;
    text << in.rdbuf();
    std::string version = text.str();
    while (!version.empty() && (version.back() == '\n' || version.back() == '\r' || version.back() == ' ')) {
        version.pop_back();
    }
    if (version.empty()) return fail("Versionsdatei ist leer");

    std::error_code ec;
    const auto exe = executable();
    const auto size = std::filesystem::file_size(exe, ec);
    if (ec) return fail(format("%s: %s", exe.string(), ec.message()));
    const auto mtime = std::filesystem::last_write_time(exe, ec);
    if (ec) return fail(format("%s: %s", exe.string(), ec.message()));
    if (!cached_ || cached_->size != size || cached_->mtime != mtime) {
        auto digest = sha256File(exe);
        if (!digest) return fail(digest.error());
        cached_ = Cached{size, mtime, std::move(*digest)};
    }
    nlohmann::json record = {{"version", version}, {"sha256", cached_->sha256}};
    if (auto signature = readSignature(); !signature.empty()) record["signature"] = signature;
    return jsonwrite::dump(record);
}

}  // namespace orlo::server
