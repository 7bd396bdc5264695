#include <gtest/gtest.h>

#include "base/fake_clock.hpp"
#include "db_backends.hpp"
#include "state/auth_sessions.hpp"
#include "state/login_limiter.hpp"
#include "store/accounts.hpp"
#include "store/passwords.hpp"
#include "store/storage.hpp"
#include "util/origin_check.hpp"

namespace orlo::server {
namespace {

using namespace std::chrono_literals;

TEST(Passwords, ArgonHashVerifiesOnlyTheRightPassword) {
    auto hash = hashPassword("richtig-geheim", PasswordCost::minimal());
    ASSERT_TRUE(hash);
    EXPECT_TRUE(hash->starts_with("$argon2id$")) << *hash;
    EXPECT_TRUE(verifyPassword(*hash, "richtig-geheim"));
    EXPECT_FALSE(verifyPassword(*hash, "richtig-geheiM"));
    EXPECT_FALSE(verifyPassword(*hash, ""));
    EXPECT_FALSE(verifyPassword("kein hash", "richtig-geheim"));
    // Salted: the same password gives another hash.
    EXPECT_NE(*hash, hashPassword("richtig-geheim", PasswordCost::minimal()).value());
}

class AccountStore : public test::DbTest {};
ORLO_ON_EACH_BACKEND(AccountStore);

TEST_P(AccountStore, NamesAndPasswordsAreChecked) {
    FakeClock clock;
    Accounts accounts(*db, clock);
    EXPECT_TRUE(accounts.add("Anna Müller", "lang-genug", PasswordCost::minimal()));
    EXPECT_FALSE(accounts.add("Anna Müller", "lang-genug", PasswordCost::minimal()));  // taken
    EXPECT_FALSE(accounts.add("bernd", "kurz", PasswordCost::minimal()));
    for (const char* bad : {"", " anna", "anna ", "an\nna", "\xff\xfe"}) {
        EXPECT_FALSE(accounts.add(bad, "lang-genug", PasswordCost::minimal())) << bad;
    }
    EXPECT_EQ(accounts.count().value(), 1);
    auto stored = accounts.credentials("Anna Müller").value();
    ASSERT_TRUE(stored);
    EXPECT_TRUE(verifyPassword(stored->passwordHash, "lang-genug"));
    EXPECT_FALSE(accounts.credentials("bernd").value());
}

TEST_P(AccountStore, ChangesThatEndLoginsRaiseTheGenerationAndDisabledNamesCannotLogIn) {
    FakeClock clock;
    Accounts accounts(*db, clock);
    ASSERT_TRUE(accounts.add("anna", "lang-genug", PasswordCost::minimal()));
    ASSERT_TRUE(accounts.add("bernd", "lang-genug", PasswordCost::minimal()));
    const auto generation = [&] { return accounts.find("anna").value().value().generation; };
    const std::int64_t first = generation();

    EXPECT_FALSE(accounts.setPassword("anna", "kurz", PasswordCost::minimal()));
    EXPECT_EQ(generation(), first);
    ASSERT_TRUE(accounts.setPassword("anna", "ganz-neu-1", PasswordCost::minimal()));
    EXPECT_GT(generation(), first);
    EXPECT_TRUE(verifyPassword(accounts.credentials("anna").value()->passwordHash, "ganz-neu-1"));

    const std::int64_t second = generation();
    ASSERT_TRUE(accounts.setDisabled("anna", true));
    EXPECT_GT(generation(), second);
    EXPECT_FALSE(accounts.credentials("anna").value());  // a disabled name logs in like an unknown one
    ASSERT_TRUE(accounts.setDisabled("anna", false));
    EXPECT_TRUE(accounts.credentials("anna").value());

    ASSERT_TRUE(accounts.remove("bernd"));
    EXPECT_FALSE(accounts.find("bernd").value());
    for (auto st : {accounts.remove("bernd"), accounts.setDisabled("bernd", true),
                    accounts.setPassword("bernd", "lang-genug", PasswordCost::minimal())}) {
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().message(), "Techniker \"bernd\" gibt es nicht");
    }
    auto all = accounts.list().value();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].name, "anna");
    EXPECT_FALSE(all[0].disabled);
}

TEST(LoginLimiter, LocksAfterFiveFailuresForFifteenMinutes) {
    FakeClock clock;
    LoginLimiter limiter(clock);
    for (int i = 0; i < 4; ++i) {
        limiter.failed("anna");
        EXPECT_FALSE(limiter.lockedFor("anna")) << i;
    }
    limiter.failed("anna");
    EXPECT_EQ(limiter.lockedFor("anna"), Duration(15min));
    EXPECT_FALSE(limiter.lockedFor("bernd"));
    clock.advance(15min - 1s);
    EXPECT_EQ(limiter.lockedFor("anna"), Duration(1s));
    clock.advance(1s);
    EXPECT_FALSE(limiter.lockedFor("anna"));
    // The count starts afresh after a lock.
    limiter.failed("anna");
    EXPECT_FALSE(limiter.lockedFor("anna"));
}

TEST(LoginLimiter, OldFailuresAndSuccessesClearTheCount) {
    FakeClock clock;
    LoginLimiter limiter(clock);
    for (int i = 0; i < 4; ++i) limiter.failed("anna");
    clock.advance(15min);  // the window has passed
    limiter.failed("anna");
    EXPECT_FALSE(limiter.lockedFor("anna"));

    for (int i = 0; i < 4; ++i) limiter.failed("bernd");
    limiter.succeeded("bernd");
    limiter.failed("bernd");
    EXPECT_FALSE(limiter.lockedFor("bernd"));
}

TEST(LoginLimiter, SweepForgetsOnlyStaleKeys) {
    FakeClock clock;
    LoginLimiter limiter(clock);
    limiter.failed("stale");
    clock.advance(10min);
    for (int i = 0; i < 5; ++i) limiter.failed("locked");
    limiter.failed("recent");
    clock.advance(6min);  // "stale" is out of the window now
    limiter.sweep();
    EXPECT_EQ(limiter.tracked(), 2u);
    EXPECT_TRUE(limiter.lockedFor("locked"));
    clock.advance(15min);
    limiter.sweep();
    EXPECT_EQ(limiter.tracked(), 0u);
}

TEST(AuthSessions, SessionsEndAfterTwelveIdleHoursTwentyFourInAllAndOnLogout) {
    FakeClock clock;
    AuthSessions sessions(clock);
    const std::string a = sessions.create("anna", 3);
    const std::string b = sessions.create("bernd");
    const std::string c = sessions.create("clara");
    EXPECT_EQ(a.size(), 64u);
    EXPECT_NE(a, b);
    clock.advance(11h);
    EXPECT_EQ(sessions.find(a)->tech, "anna");  // use extends it
    EXPECT_TRUE(sessions.find(c));
    clock.advance(11h);
    EXPECT_EQ(sessions.find(a)->generation, 3);
    EXPECT_TRUE(sessions.find(c));
    EXPECT_FALSE(sessions.find(b));  // 22 hours idle
    clock.advance(2h - 1s);
    EXPECT_TRUE(sessions.find(c));
    clock.advance(1s);
    EXPECT_FALSE(sessions.find(c));  // in use, but 24 hours old
    sessions.remove(a);
    EXPECT_FALSE(sessions.find(a));
    EXPECT_FALSE(sessions.find(""));
}

TEST(Cookies, SessionCookieIsHttpOnlyStrictAndSecureUnderTls) {
    EXPECT_EQ(sessionCookie("abc", false), "orlo_session=abc; Path=/; HttpOnly; SameSite=Strict");
    EXPECT_EQ(sessionCookie("abc", true), "orlo_session=abc; Path=/; HttpOnly; SameSite=Strict; Secure");
    EXPECT_EQ(clearedSessionCookie(true), "orlo_session=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict; Secure");
}

TEST(Cookies, SessionTokenIsFoundAmongOtherCookies) {
    struct Case {
        std::string header;
        std::optional<std::string> want;
    } cases[] = {
        {"orlo_session=abc", "abc"},
        {"a=1; orlo_session=abc; b=2", "abc"},
        {"a=1;orlo_session=abc", "abc"},
        {"xorlo_session=abc", std::nullopt},
        {"orlo_session=", std::nullopt},
        {"", std::nullopt},
        {"orlo_session", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(sessionTokenFromCookies(c.header), c.want) << c.header;
}

TEST(Origin, OnlyThePagesOfThisServerMayAct) {
    const std::vector<std::string> publicOrigin{"https://support.example"};
    struct Case {
        std::string origin;
        std::string host;
        bool want;
    } cases[] = {
        {"http://127.0.0.1:8080", "127.0.0.1:8080", true},
        {"HTTP://LOCALHOST:8080", "localhost:8080", true},
        {"https://support.example", "support.example", true},
        {"https://support.example", "support.example:443", true},
        {"http://support.example:80", "support.example", true},
        {"https://support.example", "10.0.0.5:8080", true},  // the public address, behind a proxy
        {"http://127.0.0.1:8081", "127.0.0.1:8080", false},
        {"http://evil.example", "127.0.0.1:8080", false},
        {"http://127.0.0.1:8080.evil.example", "127.0.0.1:8080", false},
        {"null", "127.0.0.1:8080", false},
        {"", "127.0.0.1:8080", false},
        {"file://", "127.0.0.1:8080", false},
        {"http://127.0.0.1:8080/path", "127.0.0.1:8080", false},
        {"http://[::1]:8080", "[::1]:8080", true},
        {"http://support.example:8080", "support.example:8080", true},  // the public name on another port
        // A foreign name pointed at this server: its page sends its own name.
        {"http://rebound.example:8080", "rebound.example:8080", false},
        {"http://127.0.0.1.rebound.example", "127.0.0.1.rebound.example", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(originAllowed(c.origin, c.host, publicOrigin), c.want) << c.origin << " / " << c.host;
    }
}

}  // namespace
}  // namespace orlo::server
