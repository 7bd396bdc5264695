// The installation takes the data folder over, whoever made it before: every
// entry below gets the locked descriptor, links are removed as links and
// never followed, and a failure fails the installation. Wine keeps no file
// access lists of its own, so the walk is checked through its seam and the
// descriptor in memory.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <optional>
#include <string>
#include <thread>

#include "agent/link/private_files.hpp"
#include "agent/service/data_folder_lock.hpp"
#include "agent/service/install.hpp"
#include "base/data_dir.hpp"

namespace orlo {
namespace {

namespace fs = std::filesystem;

std::wstring sidText(PSID sid) {
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return L"?";
    std::wstring s(text);
    LocalFree(text);
    return s;
}

// The owner and the allow entries (SID and inheritance flags) of `sddl`.
struct parsedDescriptor {
    std::wstring owner;
    bool isProtected = false;
    std::set<std::pair<std::wstring, int>> allowed;
};
parsedDescriptor parse(const std::wstring& sddl) {
    parsedDescriptor out;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr)) return out;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    BOOL defaulted = FALSE, present = FALSE;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (GetSecurityDescriptorOwner(sd, &owner, &defaulted) && owner) out.owner = sidText(owner);
    GetSecurityDescriptorControl(sd, &control, &revision);
    out.isProtected = (control & SE_DACL_PROTECTED) != 0;
    if (GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) && present && dacl) {
        for (DWORD i = 0; i < dacl->AceCount; ++i) {
            ACE_HEADER* ace = nullptr;
            if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace))) continue;
            auto* allow = reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace);
            if (ace->AceType == ACCESS_ALLOWED_ACE_TYPE && allow->Mask == FILE_ALL_ACCESS) {
                out.allowed.insert({sidText(&allow->SidStart), ace->AceFlags});
            }
        }
    }
    LocalFree(sd);
    return out;
}

constexpr int inherited = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

TEST(DataFolderLock, DescriptorsGiveAdministratorsOwnershipAndNobodyElseAccess_CheckedInMemory) {
    for (const auto& [sddl, flags] : {std::pair{std::wstring(LockedFolderSddl), inherited},
                                      std::pair{std::wstring(LockedFileSddl), 0},
                                      // What an elevated installer or the service saves there.
                                      std::pair{privateFolderSddl(L""), inherited},
                                      std::pair{privateFileSddl(L""), 0}}) {
        SCOPED_TRACE(std::string(sddl.begin(), sddl.end()));
        const parsedDescriptor d = parse(sddl);
        EXPECT_EQ(d.owner, L"S-1-5-32-544");
        EXPECT_TRUE(d.isProtected);
        EXPECT_EQ(d.allowed, (std::set<std::pair<std::wstring, int>>{{L"S-1-5-18", flags}, {L"S-1-5-32-544", flags}}));
    }
}

class DataFolderLockWalk : public ::testing::Test {
protected:
    DataFolderLockWalk() {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        root = fs::path(temp) / (L"orlo-lock-" + std::to_wstring(GetCurrentProcessId()));
        fs::remove_all(root);
        fs::create_directories(root / L"elsewhere" / L"inside");
        std::ofstream(root / L"elsewhere" / L"inside" / L"wichtig.txt") << "nicht anfassen";
        dir = root / L"OrloRemote";
    }
    ~DataFolderLockWalk() override {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // A link at `at` to the folder "elsewhere"; false where the system
    // cannot make one.
    bool linkToElsewhere(const fs::path& at) {
        return CreateSymbolicLinkW(at.c_str(), (root / L"elsewhere").c_str(),
                                   SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
    }

    Status lock() {
        return lockDataFolderWith(dir, {.secure = [this](const fs::path& path, bool folder) -> Status {
                                      secured.insert({fs::relative(path, root).wstring(), folder});
                                      if (path.filename() == failAt) return fail(Error("verweigert"));
                                      return {};
                                  }});
    }

    bool elsewhereIntact() const {
        std::ifstream in(root / L"elsewhere" / L"inside" / L"wichtig.txt");
        std::string text;
        std::getline(in, text);
        return text == "nicht anfassen";
    }

    fs::path root, dir;
    std::wstring failAt;
    std::set<std::pair<std::wstring, bool>> secured;
};

TEST_F(DataFolderLockWalk, AMissingFolderIsMadeAndLocked) {
    ASSERT_TRUE(lock());
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_EQ(secured, (std::set<std::pair<std::wstring, bool>>{{L"OrloRemote", true}}));
}

TEST_F(DataFolderLockWalk, AFolderMadeBeforeIsLockedWithEverythingBelowButLinksAreRemovedUnfollowed) {
    fs::create_directories(dir / L"logs" / L"alt");
    std::ofstream(dir / L"device.json") << "{}";
    std::ofstream(dir / L"logs" / L"service.log") << "x";
    std::ofstream(dir / L"logs" / L"alt" / L"helper.log") << "y";
    const bool linked = linkToElsewhere(dir / L"logs" / L"umweg");

    ASSERT_TRUE(lock());
    const std::set<std::pair<std::wstring, bool>> expected = {
        {L"OrloRemote", true},
        {L"OrloRemote\\device.json", false},
        {L"OrloRemote\\logs", true},
        {L"OrloRemote\\logs\\service.log", false},
        {L"OrloRemote\\logs\\alt", true},
        {L"OrloRemote\\logs\\alt\\helper.log", false},
    };
    EXPECT_EQ(secured, expected);
    EXPECT_TRUE(elsewhereIntact());
    if (!linked) GTEST_SKIP() << "keine symbolischen Verknüpfungen hier";
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / L"logs" / L"umweg")));
}

TEST_F(DataFolderLockWalk, ALinkInPlaceOfTheFolderIsRemovedAndAFolderMade) {
    if (!linkToElsewhere(dir)) GTEST_SKIP() << "keine symbolischen Verknüpfungen hier";
    ASSERT_TRUE(lock());
    EXPECT_FALSE(fs::is_symlink(dir));
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_EQ(secured, (std::set<std::pair<std::wstring, bool>>{{L"OrloRemote", true}}));
    EXPECT_TRUE(elsewhereIntact());
}

TEST_F(DataFolderLockWalk, AFailureEndsTheLockWithItsError) {
    fs::create_directories(dir / L"logs");
    std::ofstream(dir / L"logs" / L"service.log") << "x";
    failAt = L"service.log";
    const Status locked = lock();
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().message(), "verweigert");
}

TEST(DataFolderLockInstall, AFolderThatCannotBeLockedFailsTheInstallationBeforeAnythingElse_Seam) {
    bool asked = false;
    const InstallSeams refusing{.elevated = [] { return true; },
                                .lockDataFolder = [&](const fs::path& dir) -> Status {
                                    asked = dir == DataDir();
                                    return fail(Error("Zugriff verweigert"));
                                }};
    const Status installed = installWith(refusing, "http://127.0.0.1:1", "ABCDEFGH");
    ASSERT_FALSE(installed);
    EXPECT_TRUE(asked);
    EXPECT_EQ(installed.error().message(), "Datenordner schützen: Zugriff verweigert");
}

// Two setups started at once (a double click, two UAC prompts): the second
// waits for the first before it touches anything.
TEST(SetupMutex, ASecondSetupWaitsUntilTheFirstIsDone) {
    std::optional<setupMutex> first;
    {
        auto held = setupMutex::acquire();
        ASSERT_TRUE(held) << held.error().message();
        first.emplace(std::move(*held));
    }
    std::atomic<bool> began{false};
    const InstallSeams seams{.elevated = [] { return true; }, .lockDataFolder = [&](const fs::path&) -> Status {
                                 began = true;
                                 return fail(Error("genug"));
                             }};
    std::thread second([&] { (void)installWith(seams, "http://127.0.0.1:1", "ABCDEFGH"); });
    Sleep(500);
    EXPECT_FALSE(began);
    first.reset();
    second.join();
    EXPECT_TRUE(began);
}

}  // namespace
}  // namespace orlo
