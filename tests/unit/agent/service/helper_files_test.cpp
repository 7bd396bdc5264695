// The session helper deletes old received files as the system account in a
// folder the user may write to: a link put in place of that folder must not
// make it delete the link's target.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "agent/files/file_transfer.hpp"
#include "support/temp_dir.hpp"

namespace orlo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(HelperFiles, CleanupLeavesTheTargetOfALinkedBaseFolderAlone) {
    const test::TempDir dir;
    const fs::path& root = dir.path();
    const fs::path precious = root / "precious";
    fs::create_directories(precious / "old-folder");
    std::ofstream(precious / "old-file.txt") << "keep";
    std::error_code ec;
    fs::create_directory_symlink(precious, root / "OrloRemote", ec);
    if (ec) GTEST_SKIP() << "no links here: " << ec.message();

    // Everything is "older than a day" a year from now.
    cleanupTransfers(root / "OrloRemote", std::chrono::system_clock::now() + 24h * 365);
    EXPECT_TRUE(fs::exists(precious / "old-file.txt"));
    EXPECT_TRUE(fs::exists(precious / "old-folder"));
}

}  // namespace
}  // namespace orlo
