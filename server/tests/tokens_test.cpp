#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/fake_clock.hpp"
#include "db_backends.hpp"
#include "store/devices.hpp"
#include "store/enrolment.hpp"
#include "store/storage.hpp"
#include "store/tokens.hpp"

namespace orlo::server {
namespace {

using namespace std::chrono_literals;

// The stores of one connection.
struct Stores {
    Stores(Db& database, Clock& clock) : db(database), tokens(db, clock), devices(db, clock), audit(db, clock) {}

    Result<DeviceCredentials> enroll(const std::string& token) {
        return enrollDevice(db, tokens, devices, audit, token,
                            DeviceInfo{"PC-7", "FIRMA\\anna", "Windows 11", "abc1234-5"});
    }
    std::int64_t deviceCount() { return static_cast<std::int64_t>(devices.list().value().size()); }

    Db& db;
    TokenStore tokens;
    DeviceStore devices;
    AuditLog audit;
};

class StoresTest : public test::DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        if (db) stores.emplace(*db, clock);
    }

    FakeClock clock;
    std::optional<Stores> stores;
};

class Tokens : public StoresTest {};
class Enrolment : public StoresTest {};
ORLO_ON_EACH_BACKEND(Tokens);
ORLO_ON_EACH_BACKEND(Enrolment);

TEST_P(Tokens, TokensAreSixteenBase32Characters) {
    Stores& s = *stores;
    for (int i = 0; i < 20; ++i) {
        auto made = s.tokens.create("anna", {});
        ASSERT_TRUE(made);
        EXPECT_EQ(made->token.size(), 16u);
        EXPECT_EQ(made->token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos)
            << made->token;
        EXPECT_EQ(made->record.hint, made->token.substr(0, 4) + "…");
        EXPECT_EQ(made->record.createdBy, "anna");
    }
}

TEST(TokenText, TypedTokensAreCheckedAndUpperCased) {
    struct Case {
        std::string typed;
        std::optional<std::string> want;
    } cases[] = {
        {"ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP"},
        {"abcdefgh234567qr", "ABCDEFGH234567QR"},
        {"ABCDEFGHIJKLMNO", std::nullopt},    // 15
        {"ABCDEFGHIJKLMNOPQ", std::nullopt},  // 17
        {"ABCDEFGHIJKLMNO1", std::nullopt},   // 1 is not Base32
        {"ABCDEFGHIJKLMNO8", std::nullopt},
        {"ABCDEFGHIJKLMNO=", std::nullopt},
        {"ABCDEFGH IJKLMNO", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(normalizeToken(c.typed), c.want) << c.typed;
}

TEST_P(Tokens, OnlyTheDigestIsStored) {
    Stores& s = *stores;
    auto made = s.tokens.create("anna", {});
    ASSERT_TRUE(made);
    auto stmt = s.db.prepare("SELECT COUNT(*) FROM tokens WHERE token_hash = ? OR hint = ?");
    ASSERT_TRUE(stmt);
    stmt->bind(1, made->token).bind(2, made->token);
    ASSERT_TRUE(stmt->step().value());
    EXPECT_EQ(stmt->integer(0), 0);
}

TEST_P(Tokens, UseCountLimitsEnrolments) {
    Stores& s = *stores;
    auto made = s.tokens.create("anna", TokenLimits{.uses = 2});
    ASSERT_TRUE(made);
    EXPECT_TRUE(s.enroll(made->token));
    EXPECT_TRUE(s.enroll(made->token));
    auto third = s.enroll(made->token);
    ASSERT_FALSE(third);
    EXPECT_TRUE(is(third.error(), ErrTokenRefused));
    EXPECT_EQ(s.deviceCount(), 2);
    auto list = s.tokens.list().value();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].used, 2);
    EXPECT_EQ(list[0].usesLeft, 0);
}

TEST_P(Tokens, TokenWithoutLimitsEnrolsAgainAndAgain) {
    Stores& s = *stores;
    auto made = s.tokens.create("anna", {});
    ASSERT_TRUE(made);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(s.enroll(made->token));
    clock.advance(std::chrono::days(3000));
    EXPECT_TRUE(s.enroll(made->token));
}

TEST_P(Tokens, ExpiredTokenIsRefused) {
    Stores& s = *stores;
    auto made = s.tokens.create("anna", TokenLimits{.validFor = 1h});
    ASSERT_TRUE(made);
    clock.advance(1h - 1s);
    EXPECT_TRUE(s.tokens.usable(made->token));
    clock.advance(1s);
    EXPECT_FALSE(s.tokens.usable(made->token));
    EXPECT_FALSE(s.enroll(made->token));
}

TEST_P(Tokens, RevokedTokenIsRefused) {
    Stores& s = *stores;
    auto made = s.tokens.create("anna", {});
    ASSERT_TRUE(made);
    EXPECT_TRUE(s.tokens.revoke(made->record.id).value());
    EXPECT_FALSE(s.tokens.revoke(made->record.id + 100).value());
    EXPECT_FALSE(s.enroll(made->token));
    EXPECT_TRUE(s.tokens.list().value()[0].revoked);
}

TEST_P(Tokens, UnknownAndMalformedTokensAreRefusedAlike) {
    Stores& s = *stores;
    ASSERT_TRUE(s.tokens.create("anna", {}));
    for (const char* token : {"AAAAAAAAAAAAAAAA", "", "not a token", "' OR 1=1 --"}) {
        auto r = s.enroll(token);
        ASSERT_FALSE(r) << token;
        EXPECT_TRUE(is(r.error(), ErrTokenRefused)) << token;
    }
    EXPECT_EQ(s.deviceCount(), 0);
}

TEST_P(Tokens, LimitsOutsideTheirRangeAreRefused) {
    Stores& s = *stores;
    EXPECT_FALSE(s.tokens.create("anna", TokenLimits{.uses = 0}));
    EXPECT_FALSE(s.tokens.create("anna", TokenLimits{.validFor = 0s}));
    EXPECT_FALSE(s.tokens.create("anna", TokenLimits{.validFor = std::chrono::days(3651)}));
    EXPECT_TRUE(s.tokens.list().value().empty());
}

TEST_P(Enrolment, EnrolledDeviceProvesItselfWithItsSecretOnly) {
    Stores& s = *stores;
    auto token = s.tokens.create("anna", {});
    ASSERT_TRUE(token);
    auto dev = s.enroll(token->token);
    ASSERT_TRUE(dev);
    EXPECT_FALSE(dev->id.empty());
    EXPECT_GE(dev->secret.size(), 64u);

    EXPECT_TRUE(s.devices.check(dev->id, dev->secret).value());
    EXPECT_FALSE(s.devices.check(dev->id, dev->secret.substr(1)).value());
    EXPECT_FALSE(s.devices.check(dev->id, "").value());
    EXPECT_FALSE(s.devices.check("unknown", dev->secret).value());

    auto other = s.enroll(token->token);
    ASSERT_TRUE(other);
    EXPECT_NE(other->id, dev->id);
    EXPECT_NE(other->secret, dev->secret);
    EXPECT_FALSE(s.devices.check(dev->id, other->secret).value());
}

TEST_P(Enrolment, SecretIsNotStoredInClear) {
    Stores& s = *stores;
    auto dev = s.enroll(s.tokens.create("anna", {})->token);
    ASSERT_TRUE(dev);
    auto stmt = s.db.prepare("SELECT secret_hash FROM devices WHERE id = ?");
    stmt->bind(1, dev->id);
    ASSERT_TRUE(stmt->step().value());
    EXPECT_NE(stmt->text(0), dev->secret);
    EXPECT_EQ(stmt->text(0).find(dev->secret), std::string::npos);
}

TEST_P(Enrolment, DeviceKeepsItsNameAndLearnsItsLatestDescription) {
    Stores& s = *stores;
    auto dev = s.enroll(s.tokens.create("anna", {})->token);
    ASSERT_TRUE(dev);
    clock.advance(1h);
    ASSERT_TRUE(s.devices.seen(dev->id, DeviceInfo{"PC-8", "FIRMA\\bernd", "Windows 11 Pro", "def5678-9"}));
    auto record = s.devices.get(dev->id).value();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->name, "PC-7");
    EXPECT_EQ(record->info, (DeviceInfo{"PC-8", "FIRMA\\bernd", "Windows 11 Pro", "def5678-9"}));
    EXPECT_EQ(record->lastSeen - record->enrolled, 3600);
    EXPECT_TRUE(s.devices.remove(dev->id).value());
    EXPECT_FALSE(s.devices.check(dev->id, dev->secret).value());
}

TEST_P(Enrolment, AnEnrolmentThatCannotBeRecordedKeepsTheUseAndMakesNoDevice) {
    Stores& s = *stores;
    auto made = s.tokens.create("anna", TokenLimits{.uses = 1});
    ASSERT_TRUE(made);
    execRaw("DROP TABLE audit");
    EXPECT_FALSE(s.enroll(made->token));
    EXPECT_EQ(s.deviceCount(), 0);
    EXPECT_EQ(s.tokens.list().value()[0].usesLeft, 1);
}

// Server nodes (or the server and another process) on one database: the
// last use of a token goes to one enrolment only.
TEST_P(Enrolment, AnotherConnectionWaitingForTheLastUseIsRefused) {
    Stores& s = *stores;
    auto token = s.tokens.create("anna", TokenLimits{.uses = 1});
    ASSERT_TRUE(token);
    auto otherDb = connect();
    ASSERT_TRUE(otherDb);
    Stores other(*otherDb, clock);

    std::optional<Result<DeviceCredentials>> late;
    {
        Transaction tx(*db);
        ASSERT_TRUE(tx.begun());
        auto id = s.tokens.consume(token->token);
        ASSERT_TRUE(id);
        ASSERT_TRUE(s.devices.create(DeviceInfo{"PC-1", "", "", ""}, *id));
        // The other one reads the token while this transaction holds it.
        std::thread racer([&] { late = other.enroll(token->token); });
        std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(tx.commit());
        racer.join();
    }
    ASSERT_TRUE(late);
    ASSERT_FALSE(*late);
    EXPECT_TRUE(is(late->error(), ErrTokenRefused)) << late->error().message();
    EXPECT_EQ(s.deviceCount(), 1);
}

TEST_P(Enrolment, TwoConnectionsEnrollingWithAOneUseTokenAtOnceGiveOneDevice) {
    Stores& s = *stores;
    auto dbA = connect();
    auto dbB = connect();
    ASSERT_TRUE(dbA && dbB);
    Stores a(*dbA, clock);
    Stores b(*dbB, clock);
    constexpr int rounds = 5;
    for (int round = 0; round < rounds; ++round) {
        auto token = s.tokens.create("anna", TokenLimits{.uses = 1});
        ASSERT_TRUE(token);
        std::atomic<int> ready = 0;
        std::atomic<int> enrolled = 0;
        const auto enrol = [&](Stores& own) {
            ++ready;
            while (ready < 2) std::this_thread::yield();
            if (auto made = own.enroll(token->token)) {
                ++enrolled;
            } else {
                EXPECT_TRUE(is(made.error(), ErrTokenRefused)) << made.error().message();
            }
        };
        std::thread first(enrol, std::ref(a));
        std::thread second(enrol, std::ref(b));
        first.join();
        second.join();
        EXPECT_EQ(enrolled, 1) << "Runde " << round;
    }
    EXPECT_EQ(s.deviceCount(), rounds);
}

}  // namespace
}  // namespace orlo::server
