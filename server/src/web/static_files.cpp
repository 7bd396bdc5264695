#include "web/static_files.hpp"

#include <system_error>

#include "base/percent_decode.hpp"

namespace orlo::server {
namespace {

bool safeSegment(std::string_view seg) {
    if (seg.empty() || seg.front() == '.') return false;
    for (char c : seg) {
        if (c == '\0' || c == '\\' || c == ':') return false;
    }
    return true;
}

// True when `p` is `root` or lies below it; both canonical.
bool within(const std::filesystem::path& root, const std::filesystem::path& p) {
    auto r = root.begin();
    auto q = p.begin();
    for (; r != root.end(); ++r, ++q) {
        if (q == p.end() || *r != *q) return false;
    }
    return true;
}

}  // namespace

std::optional<std::filesystem::path> resolveStatic(const std::filesystem::path& root, std::string_view target) {
    target = target.substr(0, target.find_first_of("?#"));
    if (target.empty() || target.front() != '/') return std::nullopt;
    auto decoded = percentDecode(target.substr(1));
    if (!decoded) return std::nullopt;
    std::string rel = std::move(*decoded);
    if (rel.empty() || rel.back() == '/') rel += "index.html";

    std::filesystem::path path = root;
    std::string_view rest = rel;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view seg = rest.substr(0, slash);
        if (!safeSegment(seg)) return std::nullopt;
        path /= std::string(seg);
        if (slash == std::string_view::npos) break;
        rest = rest.substr(slash + 1);
        if (rest.empty()) return std::nullopt;
    }

    std::error_code ec;
    const auto canonicalRoot = std::filesystem::canonical(root, ec);
    if (ec) return std::nullopt;
    const auto canonicalPath = std::filesystem::canonical(path, ec);
    if (ec || !within(canonicalRoot, canonicalPath)) return std::nullopt;
    if (!std::filesystem::is_regular_file(canonicalPath, ec)) return std::nullopt;
    return canonicalPath;
}

std::string contentTypeFor(const std::filesystem::path& file) {
    const std::string ext = file.extension().string();
    if (ext == ".html") return "text/html; charset=utf-8";
    if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
    if (ext == ".css") return "text/css; charset=utf-8";
    if (ext == ".json") return "application/json";
    if (ext == ".svg") return "image/svg+xml";
    if (ext == ".png") return "image/png";
    if (ext == ".ico") return "image/x-icon";
    if (ext == ".txt") return "text/plain; charset=utf-8";
    if (ext == ".woff2") return "font/woff2";
    return "application/octet-stream";
}

}  // namespace orlo::server
