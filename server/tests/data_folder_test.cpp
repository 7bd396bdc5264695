// The data folder's files are the server user's alone.
#include <gtest/gtest.h>

#include <thread>

#include <sys/stat.h>

#include <fstream>

#include "base/fake_clock.hpp"
#include "base/log.hpp"
#include "cli/init_admin.hpp"
#include "config/data_folder.hpp"
#include "db_backends.hpp"
#include "support/temp_dir.hpp"

namespace orlo::server {
namespace {

unsigned modeOf(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

TEST(DataFolder, ANewFolderAndDatabaseAreOwnerOnlyAndSharedOnesAreReported) {
    orlo::test::TempDir dir;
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
    orlo::test::TempDir dir;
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

// Nodes of one database started together, each with --init-admin: one makes
// the technician, and none fails to start.
class InitAdminNodes : public test::DbTest {};
ORLO_ON_EACH_BACKEND(InitAdminNodes);

TEST_P(InitAdminNodes, TwoNodesStartedAtOnceBothStart) {
    FakeClock clock;
    orlo::test::TempDir folders[2];
    ServerConfig cfg[2];
    std::unique_ptr<Db> dbs[2] = {connect(), connect()};
    std::unique_ptr<Services> nodes[2];
    for (int i = 0; i < 2; ++i) {
        cfg[i].dataDir = folders[i].path();
        cfg[i].passwordCost = PasswordCost::minimal();
        nodes[i] = std::make_unique<Services>(cfg[i], *dbs[i], clock);
    }
    Status results[2];
    std::thread other([&] { results[1] = initAdmin(*nodes[1], "admin", false); });
    results[0] = initAdmin(*nodes[0], "admin", false);
    other.join();
    for (const Status& st : results) EXPECT_TRUE(st) << st.error().message();
    EXPECT_EQ(nodes[0]->accounts.count().value(), 1);
    // The password file that is left is the one that works.
    int files = 0;
    for (int i = 0; i < 2; ++i) {
        const auto file = folders[i].path() / initAdminPasswordFile;
        if (!std::filesystem::exists(file)) continue;
        ++files;
        std::string password;
        std::ifstream(file) >> password;
        EXPECT_TRUE(verifyPassword(nodes[0]->accounts.credentials("admin").value()->passwordHash, password));
    }
    EXPECT_EQ(files, 1);
}

}  // namespace
}  // namespace orlo::server
