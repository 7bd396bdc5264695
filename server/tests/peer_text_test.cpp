#include <gtest/gtest.h>

#include "util/peer_text.hpp"

namespace orlo::server {
namespace {

TEST(PeerText, ControlBidiAndBrokenBytesGoAndLengthIsCutAtACharacter) {
    struct Case {
        const char* name;
        std::string in;
        std::size_t max;
        std::string want;
    } cases[] = {
        {"plain", "PC-Müller", 255, "PC-Müller"},
        {"line breaks and tab", "a\r\nb\tc", 255, "abc"},
        {"escape and DEL", "\x1b[31mrot\x7f", 255, "[31mrot"},
        {"C1 next line", "a\xc2\x85" "b", 255, "ab"},
        {"bidi override and isolate", "abc\u202edef\u2066g\u200f", 255, "abcdefg"},
        {"line separator", "a\u2028b", 255, "ab"},
        {"invalid byte", "a\xff" "b", 255, "ab"},
        {"overlong slash", "a\xc0\xaf" "b", 255, "ab"},
        {"surrogate", "a\xed\xa0\x80" "b", 255, "ab"},
        {"truncated sequence at the end", "ab\xc3", 255, "ab"},
        {"cut before a character that would not fit", "ääa", 3, "ä"},
        {"cut exactly", "abcdef", 4, "abcd"},
        {"blanks at the ends", "  PC 7  ", 255, "PC 7"},
        {"nothing left", "\n\r\x01", 255, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(cleanPeerText(c.in, c.max), c.want) << c.name;
}

}  // namespace
}  // namespace orlo::server
