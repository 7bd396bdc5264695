// The service's helper does the transfer's file work with the rights of the
// user in front of the computer, never with its own.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>

#include "agent/files/file_io.hpp"
#include "agent/files/session_user.hpp"
#include "agent/files/session_user_windows.hpp"
#include "support/temp_dir.hpp"

namespace orlo::test {
namespace {

namespace fs = std::filesystem;

bool threadActsForSomeone() {
    HANDLE token = nullptr;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) return false;
    CloseHandle(token);
    return true;
}

WinHandle ownToken() {
    HANDLE raw = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_IMPERSONATE, &raw));
    return WinHandle(raw);
}

// Stands in for the logged-on user: the process's own token, counted each
// time a scope asks for it.
class SessionUser : public ::testing::Test {
protected:
    void SetUp() override {
        setSessionUserTokenSource([this] {
            ++asked;
            return ownToken();
        });
    }
    void TearDown() override { setSessionUserTokenSource(nullptr); }

    test::TempDir temp;
    const fs::path& dir = temp.path();
    std::atomic<int> asked{0};
};

TEST_F(SessionUser, TheThreadActsForTheUserUntilTheOutermostScopeEnds) {
    ASSERT_FALSE(threadActsForSomeone());
    {
        sessionUserScope outer;
        ASSERT_TRUE(outer.status());
        EXPECT_TRUE(threadActsForSomeone());
        {
            sessionUserScope inner;
            EXPECT_TRUE(inner.status());
        }
        EXPECT_TRUE(threadActsForSomeone()) << "an inner scope ended acting for the user";
    }
    EXPECT_FALSE(threadActsForSomeone());
    EXPECT_EQ(asked, 1);
}

TEST_F(SessionUser, EveryFileOperationOfTheTransferActsForTheUser) {
    ASSERT_TRUE(makeDirs(dir / "a"));
    {
        auto f = LocalFile::create(dir / "a" / "f.txt");
        ASSERT_TRUE(f);
    }
    const std::pair<const char*, std::function<bool()>> operations[] = {
        {"makeDirs", [&] { return makeDirs(dir / "b" / "c").has_value(); }},
        {"create", [&] { return LocalFile::create(dir / "g.txt").has_value(); }},
        {"openRead", [&] { return LocalFile::openRead(dir / "a" / "f.txt").has_value(); }},
        {"entryInfo", [&] { return entryInfo(dir / "a").has_value(); }},
        {"listNames", [&] { return listNames(dir / "a").has_value(); }},
        {"removeEntry", [&] { return removeEntry(dir / "g.txt").has_value(); }},
    };
    for (const auto& [name, operation] : operations) {
        const int before = asked;
        EXPECT_TRUE(operation()) << name;
        EXPECT_EQ(asked - before, 1) << name << " did not act for the user";
        EXPECT_FALSE(threadActsForSomeone()) << name << " left the thread acting for the user";
    }
}

TEST_F(SessionUser, AnOperationThatCannotActForTheUserFailsInsteadOfUsingTheProcessRights) {
    // An event is no token: the thread cannot act for it.
    setSessionUserTokenSource([] { return WinHandle(CreateEventW(nullptr, FALSE, FALSE, nullptr)); });
    const auto made = makeDirs(dir / "never");
    ASSERT_FALSE(made);
    EXPECT_NE(made.error().message().find("ImpersonateLoggedOnUser"), std::string::npos) << made.error().message();
    EXPECT_FALSE(fs::exists(dir / "never"));
    EXPECT_FALSE(LocalFile::create(dir / "never.txt"));
    EXPECT_FALSE(fs::exists(dir / "never.txt"));
}

TEST_F(SessionUser, WithNobodyLoggedOnTheProcessWorksWithItsOwnRights) {
    setSessionUserTokenSource([] { return WinHandle(); });
    sessionUserScope scope;
    EXPECT_TRUE(scope.status());
    EXPECT_FALSE(threadActsForSomeone());
    EXPECT_TRUE(makeDirs(dir / "own"));
}

}  // namespace
}  // namespace orlo::test
