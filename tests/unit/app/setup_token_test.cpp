#include "app/setup_token.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orlo {
namespace {

struct TokenCase {
    const char* fileName;
    const char* token;
};

TEST(SetupTokenTest, FindsTokenInFileName) {
    const TokenCase cases[] = {
        {"OrloSupport-Setup-abcdefgh.exe", "ABCDEFGH"},
        {"SETUP-ab2345CD (1).exe", "AB2345CD"},
        {"Setup-ABCDEFG.exe", ""},           // seven characters
        {"Setup-ABC0DEFGH.exe", ""},         // 0 before the eighth character
        {"Setup-ABCDEF1GH.exe", ""},         // 1 likewise
        {"Setup-ABCDEFG8.exe", ""},          // 8 likewise
        {"Setup-ABCDEFGH9.exe", "ABCDEFGH"},  // 9 after eight ends the token
        {"Setup-ABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCD.exe", "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"},
        {"Setup-ABC-Setup-DEFGHIJK.exe", "DEFGHIJK"},  // the first match counts
        {"Setup-Setup-ABCDEFGH.exe", "ABCDEFGH"},
        {"Setup_ABCDEFGH.exe", ""},
        {"OrloSupport.exe", ""},
        {"", ""},
    };
    for (const TokenCase& c : cases) EXPECT_EQ(tokenInFileName(c.fileName), c.token) << c.fileName;
}

TEST(SetupTokenTest, LastPathElement) {
    EXPECT_EQ(lastPathElement("C:\\Users\\anna\\Downloads\\OrloSupport-Setup-X.exe"), "OrloSupport-Setup-X.exe");
    EXPECT_EQ(lastPathElement("/home/anna/orlosupport"), "orlosupport");
    EXPECT_EQ(lastPathElement("orlosupport"), "orlosupport");
}

TEST(SetupTokenTest, TestProgramCarriesNoToken) { EXPECT_EQ(setupToken(), ""); }

}  // namespace
}  // namespace orlo
