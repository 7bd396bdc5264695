// UTF-8 inside the program, UTF-16 at the Win32 boundary.
//
// Invalid input never fails a conversion: every byte that does not start a
// valid UTF-8 sequence, and every unpaired surrogate, becomes U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orlo {

inline constexpr char32_t ReplacementChar = 0xFFFD;

// The first code point of `s` and the number of bytes it takes. An invalid or
// truncated sequence gives {ReplacementChar, 1} so that the caller skips one
// byte and resynchronises; an empty `s` gives {ReplacementChar, 0}.
// Surrogates and overlong forms are invalid.
struct DecodedRune {
    char32_t rune;
    std::size_t size;
};
DecodedRune decodeUtf8(std::string_view s);

// Appends the UTF-8 form of `rune`; surrogates and values above U+10FFFF are
// appended as U+FFFD.
void appendUtf8(std::string& out, char32_t rune);

// The UTF-16 form of `text` without a terminator (c_str() adds one). Fails
// when `text` holds a NUL byte, which a NUL-terminated string cannot carry.
Result<std::u16string> toUtf16(std::string_view text);

// The UTF-8 form of `text` up to its first NUL, if any.
std::string fromUtf16(std::u16string_view text);

#ifdef _WIN32
static_assert(sizeof(wchar_t) == sizeof(char16_t));

// Views of UTF-16 strings as the wchar_t strings of the Win32 API.
inline const wchar_t* wide(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }
inline wchar_t* wide(std::u16string& s) { return reinterpret_cast<wchar_t*>(s.data()); }

// A text returned by a Win32 call: `n` units, or up to the NUL without `n`.
inline std::string fromWide(const wchar_t* s, std::size_t n) {
    return fromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(s), n));
}
inline std::string fromWide(const wchar_t* s) {
    return s ? fromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(s))) : std::string();
}
#endif

}  // namespace orlo
