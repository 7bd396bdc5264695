#include "agent/desktop/typing.hpp"

namespace orlo {
namespace {

constexpr std::uint16_t vkTab = 0x09;
constexpr std::uint16_t vkReturn = 0x0D;
constexpr std::uint16_t vkShift = 0x10;
constexpr std::uint16_t vkControl = 0x11;
constexpr std::uint16_t vkMenu = 0x12;

void press(std::vector<stroke>& out, std::uint16_t vk) {
    out.push_back({.code = vk});
    out.push_back({.code = vk, .up = true});
}

void unicodePress(std::vector<stroke>& out, char16_t unit) {
    out.push_back({.unicode = true, .code = unit});
    out.push_back({.unicode = true, .code = unit, .up = true});
}

}  // namespace

std::string normalizeLineBreaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

std::vector<stroke> strokesFor(char32_t c, const std::function<std::int16_t(char16_t)>& vkKeyScan) {
    std::vector<stroke> out;
    if (c == U'\n') {
        press(out, vkReturn);
        return out;
    }
    if (c == U'\t') {
        press(out, vkTab);
        return out;
    }
    if (c >= 0x10000) {
        const char32_t v = c - 0x10000;
        unicodePress(out, static_cast<char16_t>(0xD800 + (v >> 10)));
        unicodePress(out, static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        return out;
    }
    const auto r = static_cast<std::uint16_t>(vkKeyScan(static_cast<char16_t>(c)));
    if (r == 0xFFFF || (r & 0xFF) == 0xFF) {
        unicodePress(out, static_cast<char16_t>(c));
        return out;
    }
    const std::uint16_t vk = r & 0xFF;
    const bool ctrl = (r & 0x0200) != 0;
    const bool alt = (r & 0x0400) != 0;
    const bool shift = (r & 0x0100) != 0;
    if (ctrl) out.push_back({.code = vkControl});
    if (alt) out.push_back({.code = vkMenu});
    if (shift) out.push_back({.code = vkShift});
    press(out, vk);
    if (shift) out.push_back({.code = vkShift, .up = true});
    if (alt) out.push_back({.code = vkMenu, .up = true});
    if (ctrl) out.push_back({.code = vkControl, .up = true});
    return out;
}

}  // namespace orlo
