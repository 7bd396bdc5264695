// The data folder's files are the server user's alone.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "base/fake_clock.hpp"
#include "base/log.hpp"
#include "data_folder.hpp"
#include "init_admin.hpp"
#include "temp_dir.hpp"

namespace orlo::server {
namespace {

unsigned modeOf(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

TEST(DataFolder, ANewFolderAndDatabaseAreOwnerOnlyAndSharedOnesAreReported) {
    test::TempDir dir;
    ServerConfig cfg;
    cfg.dataDir = dir.path() / "neu";
    {
        LogCapture log;
        ASSERT_TRUE(openDataFolder(cfg));
        EXPECT_FALSE(log.contains("Warnung"));
    }
    EXPECT_EQ(modeOf(cfg.dataDir), 0700u);
    EXPECT_EQ(modeOf(cfg.databaseFile()), 0600u);

    ::chmod(cfg.dataDir.c_str(), 0755);
    ::chmod(cfg.databaseFile().c_str(), 0644);
    LogCapture log;
    ASSERT_TRUE(openDataFolder(cfg));
    EXPECT_TRUE(log.contains("Warnung: " + cfg.dataDir.string() + " ist für andere Benutzer zugänglich (Modus 755)"));
    EXPECT_TRUE(log.contains("Warnung: " + cfg.databaseFile().string() + " ist für andere Benutzer zugänglich (Modus 644)"));
}

TEST(InitAdmin, WithoutATerminalThePasswordGoesToAnOwnerOnlyFileAndNeverToTheLog) {
    test::TempDir dir;
    ServerConfig cfg;
    cfg.dataDir = dir.path();
    cfg.passwordCost = PasswordCost::minimal();
    FakeClock clock;
    auto db = openDataFolder(cfg).value();
    Services services(cfg, *db, clock);
    LogCapture log;
    ASSERT_TRUE(initAdmin(services, "admin", false));
    const auto file = dir.path() / initAdminPasswordFile;
    EXPECT_EQ(modeOf(file), 0600u);
    std::string password;
    std::ifstream(file) >> password;
    ASSERT_EQ(password.size(), 20u);
    EXPECT_TRUE(verifyPassword(services.accounts.credentials("admin").value()->passwordHash, password));
    for (const std::string& line : log.messages()) EXPECT_EQ(line.find(password), std::string::npos) << line;
    // A second start with the flag changes nothing.
    ASSERT_TRUE(initAdmin(services, "admin2", false));
    EXPECT_FALSE(services.accounts.find("admin2").value());
}

}  // namespace
}  // namespace orlo::server
