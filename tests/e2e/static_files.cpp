#include "static_files.hpp"

#include <cctype>
#include <vector>

#include "base/path_utf8.hpp"
#include "base/percent_decode.hpp"

namespace orlo::e2e {
namespace {

// A decoded segment that names an entry of the folder it is in and nothing
// else: no parent or self reference, no separator of either platform, no
// drive or stream syntax, no control characters.
bool plainName(const std::string& seg) {
    if (seg.empty() || seg == "." || seg == "..") return false;
    for (const char c : seg) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || c == '/' || c == '\\' || c == ':') return false;
    }
    return true;
}

}  // namespace

std::optional<std::filesystem::path> resolveTarget(const std::filesystem::path& root, std::string_view target) {
    if (const auto q = target.find_first_of("?#"); q != std::string_view::npos) target = target.substr(0, q);
    if (target.empty() || target.front() != '/') return std::nullopt;
    target.remove_prefix(1);

    std::vector<std::string> segments;
    bool wantsIndex = target.empty() || target.back() == '/';
    while (!target.empty()) {
        const auto slash = target.find('/');
        const std::string_view raw = target.substr(0, slash);
        target = slash == std::string_view::npos ? std::string_view{} : target.substr(slash + 1);
        if (raw.empty()) {
            // "//" inside the path; only a trailing slash may leave one.
            if (!target.empty()) return std::nullopt;
            continue;
        }
        auto seg = percentDecode(raw);
        if (!seg || !plainName(*seg)) return std::nullopt;
        segments.push_back(std::move(*seg));
    }
    if (wantsIndex) segments.emplace_back("index.html");

    std::filesystem::path file = root;
    for (const auto& seg : segments) file /= pathFromUtf8(seg);
    return file;
}

std::string contentType(const std::filesystem::path& file) {
    std::string ext = utf8Path(file.extension());
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".html") return "text/html; charset=utf-8";
    if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
    if (ext == ".css") return "text/css; charset=utf-8";
    if (ext == ".json") return "application/json";
    if (ext == ".svg") return "image/svg+xml";
    if (ext == ".png") return "image/png";
    return "application/octet-stream";
}

}  // namespace orlo::e2e
