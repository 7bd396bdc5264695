#include "agent/service/install_plan.hpp"

#include <gtest/gtest.h>

namespace orlo {
namespace {

TEST(InstallPlan, InstallFolderInProgramFiles) {
    EXPECT_EQ(installDirIn("C:\\Program Files"), "C:\\Program Files\\OrloRemote");
    EXPECT_EQ(installDirIn("D:\\Apps\\"), "D:\\Apps\\OrloRemote");
    EXPECT_EQ(installDirIn(""), "C:\\Program Files\\OrloRemote");
}

TEST(InstallPlan, BinaryPathQuotedOnCreationOnlyWhenNeededAndAlwaysOnUpdate) {
    struct Case {
        const char* exe;
        const char* created;
        const char* updated;
    };
    const Case cases[] = {
        {"C:\\Apps\\OrloRemote\\OrloSupport.exe", "C:\\Apps\\OrloRemote\\OrloSupport.exe --service",
         "\"C:\\Apps\\OrloRemote\\OrloSupport.exe\" --service"},
        {"C:\\Program Files\\OrloRemote\\OrloSupport.exe",
         "\"C:\\Program Files\\OrloRemote\\OrloSupport.exe\" --service",
         "\"C:\\Program Files\\OrloRemote\\OrloSupport.exe\" --service"},
        {"C:\\Tab\there\\OrloSupport.exe", "\"C:\\Tab\there\\OrloSupport.exe\" --service",
         "\"C:\\Tab\there\\OrloSupport.exe\" --service"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(createdBinaryPath(c.exe), c.created);
        EXPECT_EQ(updatedBinaryPath(c.exe), c.updated);
    }
}

TEST(InstallPlan, PolicyValueSetUnlessItAlreadyAllowsServices) {
    struct Case {
        std::optional<std::uint32_t> current;
        bool set;
    };
    const Case cases[] = {{std::nullopt, true}, {0, true}, {1, false}, {2, true}, {3, false}, {7, true}};
    for (const Case& c : cases) EXPECT_EQ(sasPolicyNeedsSetting(c.current), c.set) << c.current.value_or(99);
}

TEST(InstallPlan, UninstallEntryHoldsAllEightValues) {
    using Data = std::variant<std::string, std::uint32_t>;
    const std::string exe = "C:\\Program Files\\OrloRemote\\OrloSupport.exe";
    const auto entry = uninstallEntry(exe, "C:\\Program Files\\OrloRemote", "3f9c2ab-214");
    const std::vector<std::pair<std::string, Data>> expected = {
        {"DisplayName", Data(std::string("Orlo Remote Fernwartung"))},
        {"DisplayVersion", Data(std::string("3f9c2ab-214"))},
        {"Publisher", Data(std::string("Orlo Support"))},
        {"DisplayIcon", Data(exe)},
        {"InstallLocation", Data(std::string("C:\\Program Files\\OrloRemote"))},
        {"UninstallString", Data(std::string("\"C:\\Program Files\\OrloRemote\\OrloSupport.exe\" --uninstall"))},
        {"NoModify", Data(std::uint32_t{1})},
        {"NoRepair", Data(std::uint32_t{1})},
    };
    ASSERT_EQ(entry.size(), expected.size());
    for (std::size_t i = 0; i < entry.size(); ++i) {
        EXPECT_EQ(entry[i].name, expected[i].first);
        EXPECT_EQ(entry[i].data, expected[i].second) << entry[i].name;
    }
}

TEST(InstallPlan, DataFolderLockedToSystemAndAdministrators) {
    EXPECT_EQ(protectDataDirArguments("C:\\ProgramData\\OrloRemote"),
              (std::vector<std::string>{"C:\\ProgramData\\OrloRemote", "/inheritance:r", "/grant:r",
                                        "*S-1-5-18:(OI)(CI)F", "/grant:r", "*S-1-5-32-544:(OI)(CI)F"}));
}

TEST(InstallPlan, RemovalCommandWaitsThenRemovesTheQuotedFolder) {
    EXPECT_EQ(removalCommand("C:\\Program Files\\OrloRemote"),
              "ping -n 3 127.0.0.1 >nul & rmdir /s /q \"C:\\Program Files\\OrloRemote\"");
}

TEST(InstallPlan, RemovalCommandRefusesFoldersThatWouldChangeTheCommand) {
    for (const char* dir : {"C:\\A\" & del x & \"\\OrloRemote", "C:\\%windir%\\OrloRemote", "C:\\A\nB\\OrloRemote"}) {
        EXPECT_FALSE(removalCommand(dir)) << dir;
    }
}

}  // namespace
}  // namespace orlo
