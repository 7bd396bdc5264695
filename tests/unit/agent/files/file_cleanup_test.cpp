// Where received batches are stored and how long they stay.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <functional>

#include "agent/files/file_io.hpp"
#include "agent/files/file_transfer.hpp"
#include "support/scoped_env.hpp"
#include "base/path_utf8.hpp"
#include "file_test_session.hpp"

namespace orlo::test {
namespace {

using namespace std::chrono_literals;

// Sets the modification time of `path` itself (not of a link's target).
void setModified(const fs::path& path, WallTime when) {
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
#ifdef _WIN32
    const std::uint64_t ticks = static_cast<std::uint64_t>(since / 100) + 116444736000000000ULL;
    FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const BOOL set = SetFileTime(h, nullptr, nullptr, &ft);
    CloseHandle(h);
    ASSERT_TRUE(set);
#else
    const timespec times[2] = {{since / 1000000000, since % 1000000000}, {since / 1000000000, since % 1000000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
#endif
}

using CleanupTest = FileSessionTest;

TEST_F(CleanupTest, BaseFolderIsOrloRemoteInTheProcessTemporaryFolder) {
    const fs::path dir = transferBaseDir();
    EXPECT_EQ(dir.filename(), "OrloRemote");
    EXPECT_TRUE(fs::equivalent(dir.parent_path(), root)) << utf8Path(dir);
}

#ifndef _WIN32
// In a temporary folder shared by all users, another user may have made
// "OrloRemote" first, to read or redirect what the agent receives.
TEST_F(CleanupTest, BaseFolderThatIsNotThisUsersOwnIsNotUsed) {
    const fs::path elsewhere = root / "woanders";
    fs::create_directories(elsewhere);
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
    };
    const Case cases[] = {
        {"link", [&](const fs::path& p) { fs::create_directory_symlink(elsewhere, p); }},
        {"writable by all",
         [](const fs::path& p) {
             fs::create_directory(p);
             ::chmod(p.c_str(), 0777);
         }},
        {"another owner",
         [](const fs::path& p) {
             fs::create_directory(p);
             ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0) << "needs root";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path temp = root / c.name;
        fs::create_directories(temp);
        ScopedEnv env("TMPDIR", utf8Path(temp));
        c.plant(temp / "OrloRemote");

        const fs::path dir = transferBaseDir();
        EXPECT_NE(dir, temp / "OrloRemote");
        EXPECT_EQ(dir.parent_path(), temp);
        struct stat st {};
        ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(transferBaseDir(), dir);  // the same for the rest of the run
    }
    EXPECT_TRUE(entries(elsewhere).empty());
}

// Where no folder of this user's own can be made, there is no base folder:
// never one that is not private.
TEST_F(CleanupTest, NoBaseFolderWhereNoPrivateOneCanBeMade) {
    const fs::path notAFolder = root / "datei";
    writeFile(notAFolder, "x");
    ScopedEnv env("TMPDIR", utf8Path(notAFolder));
    EXPECT_EQ(transferBaseDir(), fs::path());
}

// A link planted where a received file goes is not followed.
TEST_F(CleanupTest, ReceivedFileIsNotCreatedThroughALink) {
    const fs::path target = root / "ziel.txt";
    writeFile(target, "bleibt");
    fs::create_symlink(target, root / "empfangen.txt");
    EXPECT_FALSE(LocalFile::create(root / "empfangen.txt"));
    EXPECT_EQ(readFile(target), "bleibt");
}
#endif

TEST_F(CleanupTest, RemovesBatchesOlderThanADay) {
    const WallTime now = std::chrono::system_clock::now();
    writeFile(base / "alt" / "Ordner" / "a.txt", "a");
    writeFile(base / "jung" / "b.txt", "b");
    writeFile(base / "alt.txt", "c");
    setModified(base / "alt", now - 25h);
    setModified(base / "jung", now - 23h);
    setModified(base / "alt.txt", now - 25h);

    cleanupTransfers(base, now);
    EXPECT_EQ(entries(base), std::vector<std::string>{"jung"});
    EXPECT_EQ(readFile(base / "jung" / "b.txt"), "b");
}

TEST_F(CleanupTest, MissingBaseFolderIsNoError) {
    cleanupTransfers(base, std::chrono::system_clock::now());
    EXPECT_FALSE(fs::exists(base));
}

TEST_F(CleanupTest, CleanupWithoutArgumentsUsesTheBaseFolder) {
    writeFile(base / "alt" / "a.txt", "a");
    setModified(base / "alt", std::chrono::system_clock::now() - 48h);
    cleanupTransfers();
    EXPECT_EQ(entries(base), std::vector<std::string>{});
}

#ifndef _WIN32
TEST_F(CleanupTest, OldLinkIsRemovedWithoutTouchingItsTarget) {
    const WallTime now = std::chrono::system_clock::now();
    writeFile(root / "woanders" / "wichtig.txt", "bleibt");
    fs::create_directories(base);
    fs::create_directory_symlink(root / "woanders", base / "link");
    setModified(base / "link", now - 25h);

    cleanupTransfers(base, now);
    EXPECT_EQ(entries(base), std::vector<std::string>{});
    EXPECT_EQ(readFile(root / "woanders" / "wichtig.txt"), "bleibt");
}
#endif

}  // namespace
}  // namespace orlo::test
