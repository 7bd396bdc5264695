#include "agent/desktop/uri_list.hpp"

#include <gtest/gtest.h>

namespace orlo {
namespace {

TEST(UriList, PathsBecomeEncodedFileUris) {
    auto list = uriListFromPaths({"/a b/c#d%.txt", "/ü"});
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, "file:///a%20b/c%23d%25.txt\r\nfile:///%C3%BC\r\n");
    EXPECT_EQ(pathsFromUriList(*list), (std::vector<std::string>{"/a b/c#d%.txt", "/ü"}));
}

TEST(UriList, RefusesWhatNoUriCanCarry) {
    EXPECT_FALSE(uriListFromPaths({std::string("/a\0b", 4)}));
    EXPECT_FALSE(uriListFromPaths({"relativ.txt"}));
    EXPECT_FALSE(uriListFromPaths({""}));
}

TEST(UriList, ReadsOnlyLocalFilesAndSkipsBrokenLines) {
    struct line {
        std::string_view text;
        std::vector<std::string> paths;
    };
    const line cases[] = {
        {"file:///tmp/x\r\n", {"/tmp/x"}},
        {"file:///tmp/x", {"/tmp/x"}},                       // no line end at the end
        {"file://localhost/tmp/x\n", {"/tmp/x"}},           // LF alone, named local host
        {"file://server/share/x\r\n", {}},                  // another machine's file
        {"# Kommentar\r\nhttps://example.org/\r\n", {}},    // comment, other scheme
        {"file:///a%2\r\nfile:///b%00c\r\nfile:///ok\r\n", {"/ok"}},  // cut escape, NUL
        {"file://\r\n\r\n", {}},
        {"", {}},
    };
    for (const line& c : cases) EXPECT_EQ(pathsFromUriList(c.text), c.paths) << c.text;
}

}  // namespace
}  // namespace orlo
