// The log file of the installed roles: where it goes, the size at which a
// start sets it aside, and standard error when it cannot be opened.
#include "agent/service/setup_log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/log.hpp"
#include "base/path_utf8.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace orlo {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeSized(const fs::path& p, std::uintmax_t size, char fill) {
    std::ofstream out(p, std::ios::binary);
    out << std::string(size, fill);
}

class SetupLogTest : public ::testing::Test {
protected:
    void TearDown() override { logToStderr(); }  // closes the test's file before its folder goes
    test::TempDir dir;
    const fs::path& root = dir.path();
};

struct rotationCase {
    std::string name;
    std::uintmax_t size;
    bool setAside;
};

class LogRotation : public SetupLogTest, public ::testing::WithParamInterface<rotationCase> {};

TEST_P(LogRotation, OnlyAFileLargerThanFiveMebibytesIsSetAsideAtStart) {
    const rotationCase& c = GetParam();
    const fs::path file = root / "service.log";
    writeSized(file, c.size, 'a');
    writeSized(root / "service.log.1", 10, 'o');  // an older rotation

    setupLogIn(root, "service.log");
    logf("nach dem Start");
    logToStderr();

    const std::string now = readFile(file);
    EXPECT_TRUE(now.ends_with(" nach dem Start\n"));
    if (c.setAside) {
        EXPECT_EQ(fs::file_size(root / "service.log.1"), c.size);
        EXPECT_FALSE(now.starts_with("aaaa")) << "der neue Inhalt beginnt mit der Logzeile";
    } else {
        EXPECT_EQ(fs::file_size(root / "service.log.1"), 10u);
        EXPECT_EQ(now.substr(0, c.size), std::string(c.size, 'a'));
    }
}

INSTANTIATE_TEST_SUITE_P(Boundary, LogRotation,
                         ::testing::Values(rotationCase{"small", 100, false},
                                           rotationCase{"exactly_5242880_kept", 5'242'880, false},
                                           rotationCase{"one_byte_more_set_aside", 5'242'881, true}),
                         [](const auto& info) { return info.param.name; });

TEST_F(SetupLogTest, GoesToTheLogsFolderOfTheDataFolderWhichItCreates) {
    const test::ScopedEnv noProgramData("ProgramData", std::nullopt);
    const test::ScopedEnv data("ORLO_AGENT_DATA", utf8Path(root / "data"));
    SetupLog("helper.log");
    logf("Helper startet");
    logToStderr();
    EXPECT_TRUE(readFile(root / "data" / "logs" / "helper.log").ends_with(" Helper startet\n"));
#ifndef _WIN32
    // The data folder holds the device secret.
    EXPECT_EQ(fs::status(root / "data").permissions() & fs::perms::all, fs::perms::owner_all);
#endif
}

TEST_F(SetupLogTest, StaysOnStandardErrorWhenTheFileCannotBeOpened) {
    // A folder where the file should be.
    fs::create_directories(root / "service.log");
    LogCapture before;  // the destination the failed setup must leave alone
    setupLogIn(root, "service.log");
    logf("weiter");
    EXPECT_TRUE(before.contains("Logdatei"));
    EXPECT_TRUE(before.contains("weiter"));
}

}  // namespace
}  // namespace orlo
