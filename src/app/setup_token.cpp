#include "app/setup_token.hpp"

#include "base/exe_path.hpp"

namespace orlo {

namespace {

constexpr std::string_view marker = "setup-";
constexpr std::size_t minTokenLength = 8;
constexpr std::size_t maxTokenLength = 32;

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool isBase32(char c) {
    c = upper(c);
    return (c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7');
}

bool markerAt(std::string_view s, std::size_t pos) {
    if (s.size() - pos < marker.size()) return false;
    for (std::size_t i = 0; i < marker.size(); ++i) {
        if (upper(s[pos + i]) != upper(marker[i])) return false;
    }
    return true;
}

}  // namespace

std::string tokenInFileName(std::string_view fileName) {
    for (std::size_t pos = 0; pos < fileName.size(); ++pos) {
        if (!markerAt(fileName, pos)) continue;
        const std::size_t start = pos + marker.size();
        std::size_t end = start;
        while (end < fileName.size() && end - start < maxTokenLength && isBase32(fileName[end])) ++end;
        if (end - start < minTokenLength) continue;
        std::string token(fileName.substr(start, end - start));
        for (char& c : token) c = upper(c);
        return token;
    }
    return {};
}

std::string_view lastPathElement(std::string_view path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string setupToken() {
    auto path = exePath();
    if (!path) return {};
    return tokenInFileName(lastPathElement(*path));
}

}  // namespace orlo
