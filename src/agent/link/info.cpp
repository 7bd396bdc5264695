#include "agent/link/info.hpp"

#include <charconv>
#include <limits>

#include "base/build_version.hpp"
#include "base/format.hpp"
#include "base/utf.hpp"

namespace orlo {

namespace {

// White space as Unicode defines it (what a user would call blank).
bool isSpace(char32_t c) {
    switch (c) {
        case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
        case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trimSpace(std::string_view text) {
    while (!text.empty()) {
        const auto [rune, size] = decodeUtf8(text);
        if (!isSpace(rune)) break;
        text.remove_prefix(size);
    }
    // Walk back to the start of the last code point (at most 4 bytes).
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        const auto [rune, size] = decodeUtf8(text.substr(start));
        if (start + size != text.size() || !isSpace(rune)) break;
        text.remove_suffix(size);
    }
    return text;
}

// A decimal integer with an optional sign; anything else counts as 0. Values
// beyond the range of int64 saturate: they are numbers all the same.
std::int64_t parseBuild(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return 0;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range) {
        return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    }
    return negative ? -value : value;
}

// The value of `key` in os-release text: shell-like assignments, values
// optionally in single or double quotes (with backslash escapes in double
// quotes), comments after '#' at the start of a line.
std::optional<std::string> osReleaseValue(std::string_view text, std::string_view key) {
    std::optional<std::string> found;
    while (!text.empty()) {
        const std::size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        line = trimSpace(line);
        if (line.empty() || line.front() == '#') continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos || line.substr(0, eq) != key) continue;
        std::string_view raw = line.substr(eq + 1);
        std::string value;
        if (raw.size() >= 2 && raw.front() == '\'' && raw.back() == '\'') {
            value = raw.substr(1, raw.size() - 2);
        } else if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
            raw = raw.substr(1, raw.size() - 2);
            for (std::size_t i = 0; i < raw.size(); ++i) {
                if (raw[i] == '\\' && i + 1 < raw.size() && std::string_view("\"\\$`").find(raw[i + 1]) != std::string_view::npos) {
                    ++i;
                }
                value += raw[i];
            }
        } else {
            value = raw;
        }
        found = std::move(value);  // the last assignment counts, as in a shell
    }
    return found;
}

}  // namespace

DeviceInfo CollectInfo() {
    DeviceInfo info;
    info.Hostname = hostName();
    info.User = SessionUser();
    info.OS = osVersion();
    info.Version = std::string(BuildVersion);
    return info;
}

std::string describeWindows(const std::optional<WindowsVersionValues>& values) {
    if (!values) return "Windows";
    std::string product = values->ProductName;
    if (parseBuild(values->CurrentBuild) >= 22000) {
        static constexpr std::string_view ten = "Windows 10";
        if (const auto at = product.find(ten); at != std::string::npos) product.replace(at, ten.size(), "Windows 11");
    }
    const std::string text = format("%s %s (Build %s)", product, values->DisplayVersion, values->CurrentBuild);
    return std::string(trimSpace(text));
}

std::string describeLinux(std::string_view osRelease, std::string_view kernelRelease) {
    std::string name = osReleaseValue(osRelease, "PRETTY_NAME").value_or("");
    if (name.empty()) name = osReleaseValue(osRelease, "NAME").value_or("");
    if (name.empty()) name = "Linux";
    kernelRelease = trimSpace(kernelRelease);
    if (kernelRelease.empty()) return name;
    return format("%s (Linux %s)", name, kernelRelease);
}

std::string withoutDomain(std::string_view name) { return std::string(name.substr(0, name.find('.'))); }

std::optional<std::uint32_t> parseLoginUid(std::string_view text) {
    text = trimSpace(text);
    std::uint32_t uid = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), uid);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    if (uid == std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return uid;
}

}  // namespace orlo
