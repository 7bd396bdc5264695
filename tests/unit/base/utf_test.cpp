#include "base/utf.hpp"

#include <gtest/gtest.h>

namespace orlo {
namespace {

constexpr char16_t FFFD = 0xFFFD;

TEST(Utf, RoundTrips) {
    const struct {
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"", u""},
        {"Support", u"Support"},
        {"Grüße aus Köln", u"Grüße aus Köln"},
        {"5 €", u"5 \u20ac"},
        {"\xef\xbf\xbd", std::u16string{FFFD}},  // a real U+FFFD is not an error
        {"😀 ok", std::u16string{0xD83D, 0xDE00, u' ', u'o', u'k'}},
        {"\xf4\x8f\xbf\xbf", std::u16string{0xDBFF, 0xDFFF}},  // U+10FFFF, the last code point
    };
    for (const auto& c : cases) {
        const Result<std::u16string> wide = toUtf16(c.utf8);
        ASSERT_TRUE(wide.has_value()) << c.utf8;
        EXPECT_EQ(*wide, c.utf16) << c.utf8;
        EXPECT_EQ(fromUtf16(c.utf16), c.utf8);
    }
}

TEST(Utf, NulCannotCrossToUtf16) {
    for (const std::string& text : {std::string("a\0b", 3), std::string(1, '\0'), std::string("Ende\0", 5)}) {
        const Result<std::u16string> wide = toUtf16(text);
        ASSERT_FALSE(wide.has_value());
        EXPECT_EQ(wide.error().message(), "Text enthält ein NUL-Zeichen");
    }
}

TEST(Utf, InvalidUtf8BecomesOneReplacementPerBadByte) {
    const struct {
        std::string utf8;
        std::u16string want;
    } cases[] = {
        {"\xff", {FFFD}},
        {"a\x80z", {u'a', FFFD, u'z'}},
        {"a\xe2\x82", {u'a', FFFD, FFFD}},              // truncated "€"
        {"\xe2\x82z", {FFFD, FFFD, u'z'}},              // broken by an ASCII byte
        {"\xc0\xaf", {FFFD, FFFD}},                     // overlong "/"
        {"\xe0\x80\xaf", {FFFD, FFFD, FFFD}},           // overlong, three bytes
        {"\xed\xa0\x80", {FFFD, FFFD, FFFD}},           // encoded surrogate
        {"\xf4\x90\x80\x80", {FFFD, FFFD, FFFD, FFFD}}, // above U+10FFFF
        {"\xf8\x88\x80\x80\x80", {FFFD, FFFD, FFFD, FFFD, FFFD}},
    };
    for (const auto& c : cases) {
        const Result<std::u16string> wide = toUtf16(c.utf8);
        ASSERT_TRUE(wide.has_value());
        EXPECT_EQ(*wide, c.want) << testing::PrintToString(c.utf8);
    }
}

TEST(Utf, FromUtf16StopsAtNul) {
    EXPECT_EQ(fromUtf16(std::u16string_view(u"ab\0cd", 5)), "ab");
    EXPECT_EQ(fromUtf16(std::u16string_view(u"\0x", 2)), "");
    // A Win32 buffer larger than its text.
    std::u16string buffer(16, u'\0');
    buffer.replace(0, 4, u"Köln");
    EXPECT_EQ(fromUtf16(buffer), "Köln");
}

TEST(Utf, UnpairedSurrogatesBecomeReplacement) {
    const std::string repl = "\xef\xbf\xbd";
    const struct {
        std::u16string utf16;
        std::string want;
    } cases[] = {
        {{0xD83D}, repl},                                  // high at the end
        {{0xDE00}, repl},                                  // low alone
        {{0xD83D, u'a'}, repl + "a"},                      // high before a non-surrogate
        {{0xDE00, 0xD83D}, repl + repl},                   // wrong order
        {{0xD83D, 0xD83D, 0xDE00}, repl + "😀"},           // the second high pairs
    };
    for (const auto& c : cases) EXPECT_EQ(fromUtf16(c.utf16), c.want);
}

TEST(Utf, DecodeUtf8ReportsSizes) {
    const struct {
        std::string in;
        char32_t rune;
        std::size_t size;
    } cases[] = {
        {"", ReplacementChar, 0},       {"A", U'A', 1},
        {"ä!", U'ä', 2},                {"€", U'€', 3},
        {"😀", U'😀', 4},              {"\xef\xbf\xbd", ReplacementChar, 3},
        {"\xe2\x82", ReplacementChar, 1},
    };
    for (const auto& c : cases) {
        const DecodedRune d = decodeUtf8(c.in);
        EXPECT_EQ(d.rune, c.rune) << testing::PrintToString(c.in);
        EXPECT_EQ(d.size, c.size) << testing::PrintToString(c.in);
    }
}

}  // namespace
}  // namespace orlo
