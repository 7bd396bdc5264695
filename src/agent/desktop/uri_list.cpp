#include "agent/desktop/uri_list.hpp"

#include "base/percent_decode.hpp"

namespace orlo {
namespace {

bool keptAsIs(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

}  // namespace

Result<std::string> uriListFromPaths(const std::vector<std::string>& paths) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const std::string& path : paths) {
        if (path.find('\0') != std::string::npos) return fail("Pfad enthält ein NUL-Zeichen");
        if (path.empty() || path.front() != '/') return fail("kein absoluter Pfad: " + path);
        out += "file://";
        for (const unsigned char c : path) {
            if (keptAsIs(c)) {
                out += static_cast<char>(c);
            } else {
                out += '%';
                out += hex[c >> 4];
                out += hex[c & 0xF];
            }
        }
        out += "\r\n";
    }
    return out;
}

std::vector<std::string> pathsFromUriList(std::string_view list) {
    std::vector<std::string> out;
    while (!list.empty()) {
        const std::size_t end = list.find('\n');
        std::string_view line = list.substr(0, end);
        list.remove_prefix(end == std::string_view::npos ? list.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        constexpr std::string_view scheme = "file://";
        if (!line.starts_with(scheme)) continue;
        line.remove_prefix(scheme.size());
        const std::size_t slash = line.find('/');
        if (slash == std::string_view::npos) continue;
        const std::string_view host = line.substr(0, slash);
        if (!host.empty() && host != "localhost") continue;
        auto path = percentDecode(line.substr(slash));
        if (!path || path->find('\0') != std::string::npos) continue;
        out.push_back(std::move(*path));
    }
    return out;
}

}  // namespace orlo
