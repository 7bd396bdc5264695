// copyFile puts the executable in place whole or not at all: the earlier
// file is kept as ".old", and a copy that fails leaves the working one as it
// was.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "agent/service/install.hpp"
#include "service_test_support.hpp"

namespace orlo {
namespace {

namespace fs = std::filesystem;

class ExecutableCopy : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        dir = fs::path(temp) / L"orlo-copy";
        fs::remove_all(dir);
        fs::create_directories(dir);
        source = dir / L"quelle.exe";
        write(source, "neu");
    }
    void TearDown() override { fs::remove_all(dir); }

    static void write(const fs::path& p, const std::string& content) { std::ofstream(p, std::ios::binary) << content; }
    fs::path at(const wchar_t* name) const { return dir / name; }

    fs::path dir;
    fs::path source;
};

TEST_F(ExecutableCopy, ToANewPlace) {
    ASSERT_TRUE(copyFile(source, at(L"OrloSupport.exe")));
    EXPECT_EQ(test::readFile(at(L"OrloSupport.exe")), "neu");
    EXPECT_FALSE(fs::exists(at(L"OrloSupport.exe.old")));
    EXPECT_FALSE(fs::exists(at(L"OrloSupport.exe.tmp")));
}

TEST_F(ExecutableCopy, OverAnEarlierOneKeepsItAsOld) {
    write(at(L"OrloSupport.exe"), "alt");
    write(at(L"OrloSupport.exe.old"), "älter");
    ASSERT_TRUE(copyFile(source, at(L"OrloSupport.exe")));
    EXPECT_EQ(test::readFile(at(L"OrloSupport.exe")), "neu");
    EXPECT_EQ(test::readFile(at(L"OrloSupport.exe.old")), "alt");
}

TEST_F(ExecutableCopy, FailingLeavesTheWorkingFileInPlace) {
    write(at(L"OrloSupport.exe"), "alt");
    EXPECT_FALSE(copyFile(at(L"fehlt.exe"), at(L"OrloSupport.exe")));
    EXPECT_EQ(test::readFile(at(L"OrloSupport.exe")), "alt");

    // The destination cannot be renamed while it is open without delete
    // sharing, as a running program's image can be on some systems.
    HANDLE held = CreateFileW(at(L"OrloSupport.exe").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(copyFile(source, at(L"OrloSupport.exe")));
    CloseHandle(held);
    EXPECT_EQ(test::readFile(at(L"OrloSupport.exe")), "alt");
}

}  // namespace
}  // namespace orlo
