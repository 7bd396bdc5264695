#include "agent/desktop/typing.hpp"

#include <gtest/gtest.h>

namespace orlo {
namespace {

stroke down(std::uint16_t vk) { return {.code = vk}; }
stroke up(std::uint16_t vk) { return {.code = vk, .up = true}; }
stroke udown(char16_t u) { return {.unicode = true, .code = u}; }
stroke uup(char16_t u) { return {.unicode = true, .code = u, .up = true}; }

TEST(NormalizeLineBreaks, OnlyCrLfBecomesLf) {
    EXPECT_EQ(normalizeLineBreaks("a\r\nb"), "a\nb");
    EXPECT_EQ(normalizeLineBreaks("a\rb\r"), "a\rb\r");
    EXPECT_EQ(normalizeLineBreaks("\r\r\n\n"), "\r\n\n");
    EXPECT_EQ(normalizeLineBreaks(""), "");
}

TEST(StrokesFor, Table) {
    struct Case {
        const char* what;
        char32_t c;
        std::int16_t scan;  // what the layout answers
        std::vector<stroke> want;
    };
    const std::vector<Case> cases = {
        {"plain key", U'a', 0x0041, {down(0x41), up(0x41)}},
        {"shift", U'A', 0x0141, {down(0x10), down(0x41), up(0x41), up(0x10)}},
        {"AltGr as Ctrl+Alt", U'@', 0x0651, {down(0x11), down(0x12), down(0x51), up(0x51), up(0x12), up(0x11)}},
        {"Ctrl+Alt+Shift", U'x', 0x0758,
         {down(0x11), down(0x12), down(0x10), down(0x58), up(0x58), up(0x10), up(0x12), up(0x11)}},
        {"no key", U'\u20AC', -1, {udown(0x20AC), uup(0x20AC)}},
        {"low byte 0xFF", U'\u00FC', 0x01FF, {udown(0x00FC), uup(0x00FC)}},
        {"line feed", U'\n', 0x0141, {down(0x0D), up(0x0D)}},
        {"tab", U'\t', 0x0141, {down(0x09), up(0x09)}},
        {"beyond the BMP", U'\U0001F600', 0x0041, {udown(0xD83D), uup(0xD83D), udown(0xDE00), uup(0xDE00)}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(strokesFor(c.c, [&](char16_t) { return c.scan; }), c.want) << c.what;
    }
}

TEST(StrokesFor, CarriageReturnGoesThroughTheLayout) {
    char16_t asked = 0;
    auto got = strokesFor(U'\r', [&](char16_t c) {
        asked = c;
        return std::int16_t{0x000D};
    });
    EXPECT_EQ(asked, u'\r');
    EXPECT_EQ(got, (std::vector<stroke>{down(0x0D), up(0x0D)}));
}

}  // namespace
}  // namespace orlo
