#include "agent/link/info.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "base/build_version.hpp"

namespace orlo {
namespace {

TEST(DescribeWindows, RegistryValuesToText) {
    struct Case {
        std::optional<WindowsVersionValues> values;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "Windows"},
        {WindowsVersionValues{"Windows 10 Pro", "22H2", "19045"}, "Windows 10 Pro 22H2 (Build 19045)"},
        // Windows 11 still says "Windows 10" in ProductName.
        {WindowsVersionValues{"Windows 10 Pro", "23H2", "22631"}, "Windows 11 Pro 23H2 (Build 22631)"},
        {WindowsVersionValues{"Windows 10 Pro", "21H2", "22000"}, "Windows 11 Pro 21H2 (Build 22000)"},
        {WindowsVersionValues{"Windows 10 Pro", "21H2", "21999"}, "Windows 10 Pro 21H2 (Build 21999)"},
        {WindowsVersionValues{"Windows 10 Enterprise Windows 10", "", "22000"},
         "Windows 11 Enterprise Windows 10  (Build 22000)"},  // first occurrence only; two blanks stay
        {WindowsVersionValues{"Microsoft Windows 10 Home", "", "+22000"}, "Microsoft Windows 11 Home  (Build +22000)"},
        {WindowsVersionValues{"Windows 10 Pro", "", "22000a"}, "Windows 10 Pro  (Build 22000a)"},  // not a number: 0
        {WindowsVersionValues{"Windows 10 Pro", "", " 22000"}, "Windows 10 Pro  (Build  22000)"},
        {WindowsVersionValues{"Windows 10 Pro", "", "99999999999999999999"},
         "Windows 11 Pro  (Build 99999999999999999999)"},
        {WindowsVersionValues{"Windows Server 2022 Standard", "21H2", "20348"},
         "Windows Server 2022 Standard 21H2 (Build 20348)"},
        {WindowsVersionValues{" Windows 7\t", "", ""}, "Windows 7\t  (Build )"},
        {WindowsVersionValues{"", "", ""}, "(Build )"},
        {WindowsVersionValues{"\xE3\x80\x80\xC2\xA0Windows", "x", "1"}, "Windows x (Build 1)"},  // Unicode blanks
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describeWindows(c.values), c.expected);
    }
}

TEST(DescribeLinux, OsReleaseAndKernelToText) {
    struct Case {
        std::string osRelease;
        std::string kernel;
        std::string expected;
    };
    const std::string debian =
        "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
        "NAME=\"Debian GNU/Linux\"\n"
        "VERSION_ID=\"12\"\n"
        "ID=debian\n";
    const std::vector<Case> cases = {
        {debian, "6.1.0-18-amd64\n", "Debian GNU/Linux 12 (bookworm) (Linux 6.1.0-18-amd64)"},
        {debian, "", "Debian GNU/Linux 12 (bookworm)"},
        {"NAME=Fedora\n# PRETTY_NAME=\"commented\"\n", "6.5", "Fedora (Linux 6.5)"},
        {"PRETTY_NAME=''\nNAME='Arch Linux'\n", "6.7", "Arch Linux (Linux 6.7)"},
        {"PRETTY_NAME=\"Say \\\"hi\\\" \\$HOME\"\r\n", "1", "Say \"hi\" $HOME (Linux 1)"},
        {"PRETTY_NAME_EXTRA=x\nXPRETTY_NAME=y\n", "5", "Linux (Linux 5)"},
        {"", "", "Linux"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describeLinux(c.osRelease, c.kernel), c.expected) << c.osRelease;
    }
}

TEST(WithoutDomain, CutsAtFirstDot) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"pc-01.firma.example", "pc-01"}, {"pc-01", "pc-01"}, {"", ""}, {".local", ""}, {"a..b", "a"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(withoutDomain(in), out) << in;
}

TEST(ParseLoginUid, UnsetAndGarbageGiveNone) {
    EXPECT_EQ(parseLoginUid("1000"), 1000u);
    EXPECT_EQ(parseLoginUid("0"), 0u);
    EXPECT_EQ(parseLoginUid("1000\n"), 1000u);
    EXPECT_EQ(parseLoginUid("4294967295"), std::nullopt);  // no login user
    EXPECT_EQ(parseLoginUid("4294967296"), std::nullopt);
    EXPECT_EQ(parseLoginUid(""), std::nullopt);
    EXPECT_EQ(parseLoginUid("-1"), std::nullopt);
    EXPECT_EQ(parseLoginUid("12x"), std::nullopt);
}

TEST(CollectInfo, DescribesThisComputer) {
    const DeviceInfo info = CollectInfo();
    EXPECT_FALSE(info.Hostname.empty());
    EXPECT_EQ(info.Hostname.find('.'), std::string::npos) << info.Hostname;
    EXPECT_FALSE(info.User.empty());
    EXPECT_FALSE(info.OS.empty());
    EXPECT_EQ(info.Version, BuildVersion);
#ifdef _WIN32
    EXPECT_TRUE(info.OS == "Windows" || info.OS.find("(Build ") != std::string::npos) << info.OS;
#else
    char full[256] = {};
    ASSERT_EQ(::gethostname(full, sizeof full - 1), 0);
    EXPECT_TRUE(std::string(full).starts_with(info.Hostname)) << full;
    EXPECT_NE(info.OS.find("(Linux "), std::string::npos) << info.OS;
#endif
}

}  // namespace
}  // namespace orlo
