#include "base/utf.hpp"

namespace orlo {

namespace {

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }
bool isSurrogate(char32_t r) { return r >= 0xD800 && r <= 0xDFFF; }

}  // namespace

DecodedRune decodeUtf8(std::string_view s) {
    if (s.empty()) return {ReplacementChar, 0};
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) return {b0, 1};

    // The allowed range of the second byte excludes overlong forms (E0, F0),
    // surrogates (ED) and values above U+10FFFF (F4) without a second check.
    std::size_t size = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t rune = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        size = 2;
        rune = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        size = 3;
        rune = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        size = 4;
        rune = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {ReplacementChar, 1};
    }
    if (s.size() < size) return {ReplacementChar, 1};

    const auto b1 = static_cast<unsigned char>(s[1]);
    if (b1 < lo || b1 > hi) return {ReplacementChar, 1};
    rune = (rune << 6) | (b1 & 0x3F);
    for (std::size_t i = 2; i < size; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (!isContinuation(b)) return {ReplacementChar, 1};
        rune = (rune << 6) | (b & 0x3F);
    }
    return {rune, size};
}

void appendUtf8(std::string& out, char32_t rune) {
    if (isSurrogate(rune) || rune > 0x10FFFF) rune = ReplacementChar;
    if (rune < 0x80) {
        out += static_cast<char>(rune);
    } else if (rune < 0x800) {
        out += static_cast<char>(0xC0 | (rune >> 6));
        out += static_cast<char>(0x80 | (rune & 0x3F));
    } else if (rune < 0x10000) {
        out += static_cast<char>(0xE0 | (rune >> 12));
        out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (rune & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (rune >> 18));
        out += static_cast<char>(0x80 | ((rune >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (rune & 0x3F));
    }
}

Result<std::u16string> toUtf16(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return fail("Text enthält ein NUL-Zeichen");
    std::u16string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const DecodedRune d = decodeUtf8(text);
        text.remove_prefix(d.size);
        if (d.rune < 0x10000) {
            out += static_cast<char16_t>(d.rune);
        } else {
            const char32_t v = d.rune - 0x10000;
            out += static_cast<char16_t>(0xD800 + (v >> 10));
            out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        }
    }
    return out;
}

std::string fromUtf16(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size() && text[i] != 0; ++i) {
        const char16_t u = text[i];
        char32_t rune = u;
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            rune = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
            ++i;
        }
        appendUtf8(out, rune);  // a lone surrogate becomes U+FFFD here
    }
    return out;
}

}  // namespace orlo
