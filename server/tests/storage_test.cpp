// The storage interface on both backends: migrations, locks between
// connections, what a text may hold, and PostgreSQL's own concerns.
#include <gtest/gtest.h>

#include <thread>

#include "base/fake_clock.hpp"
#include "db_backends.hpp"
#include "store/accounts.hpp"
#include "store/audit.hpp"
#include "store/postgres_placeholders.hpp"
#include "store/schema.hpp"

namespace orlo::server {
namespace {

using namespace std::chrono_literals;

std::int64_t schemaVersion(Db& db) {
    auto stmt = db.prepare(dialect::versionRead.of(db.kind()));
    EXPECT_TRUE(stmt && stmt->step().value_or(false));
    return stmt ? stmt->integer(0) : -1;
}

class Storage : public test::DbTest {};
ORLO_ON_EACH_BACKEND(Storage);

// Cases that make the database themselves before the server's code opens it.
class NewStorage : public test::DbTest {
    bool openInSetUp() const override { return false; }
};
ORLO_ON_EACH_BACKEND(NewStorage);

TEST_P(NewStorage, AnOlderDatabaseIsBroughtUpToDateWithItsRows) {
    // What version 2 of the server left behind.
    const DbKind kind = GetParam();
    execRaw(std::string(dialect::versionSetup.of(kind)) + dialect::migrations[0].of(kind) +
            dialect::migrations[1].of(kind) +
            "INSERT INTO technicians(name, password_hash, created, disabled, generation) "
            "VALUES('anna', 'x', 1, 1, 7);");
    db = connect();
    ASSERT_TRUE(db);
    EXPECT_EQ(schemaVersion(*db), static_cast<std::int64_t>(dialect::migrations.size()));
    FakeClock clock;
    auto anna = Accounts(*db, clock).find("anna").value();
    ASSERT_TRUE(anna);
    EXPECT_TRUE(anna->disabled);
    EXPECT_EQ(anna->generation, 7);
    AuditLog audit(*db, clock);
    ASSERT_TRUE(audit.event(auditkind::Login, "anna", "Konsole", "", "127.0.0.1", "PC-7"));
    EXPECT_EQ(audit.recent(1).value().at(0).reportedName, "PC-7");
}

// Server nodes (or the server and the command line) starting at once on a
// new database: one migrates, the others find it done.
TEST_P(NewStorage, ConnectionsOpeningANewDatabaseAtOnceAllFindItMigrated) {
    constexpr int count = 4;
    std::unique_ptr<Db> opened[count];
    std::vector<std::thread> threads;
    for (auto& slot : opened) threads.emplace_back([&] { slot = connect(); });
    for (auto& t : threads) t.join();
    for (auto& one : opened) {
        ASSERT_TRUE(one);
        EXPECT_EQ(schemaVersion(*one), static_cast<std::int64_t>(dialect::migrations.size()));
    }
}

TEST_P(NewStorage, ADatabaseOfANewerProgramIsRefused) {
    ASSERT_TRUE(connect());
    execRaw(GetParam() == DbKind::Sqlite ? "PRAGMA user_version = 99" : "UPDATE schema_version SET version = 99");
    auto again = open();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(),
              "Datenbank: Schema 99 ist neuer als dieses Programm (" + std::to_string(dialect::migrations.size()) + ")");
}

// The command line writes while the server works: the server's statements
// wait a moment for the lock, then fail instead of stalling everything.
TEST_P(Storage, AStatementWaitsForAnotherConnectionsWriteOnlyItsWait) {
    FakeClock clock;
    Accounts accounts(*db, clock);
    ASSERT_TRUE(accounts.add("anna", "lang-genug", PasswordCost::minimal()));
    auto server = connect(200ms);
    ASSERT_TRUE(server);
    Accounts serverAccounts(*server, clock);
    {
        Transaction writing(*db);
        ASSERT_TRUE(writing.begun());
        ASSERT_TRUE(accounts.setDisabled("anna", true));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(serverAccounts.setDisabled("anna", false));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
        ASSERT_TRUE(writing.commit());
    }
    EXPECT_TRUE(serverAccounts.setDisabled("anna", false));
    EXPECT_FALSE(accounts.find("anna").value()->disabled);
}

TEST_P(Storage, ATextWithANulByteNeverMatchesItsStart) {
    FakeClock clock;
    Accounts accounts(*db, clock);
    ASSERT_TRUE(accounts.add("anna", "lang-genug", PasswordCost::minimal()));
    const std::string cut("anna\0x", 6);
    auto found = accounts.find(cut);
    EXPECT_TRUE(!found || !*found);
    EXPECT_FALSE(accounts.remove(cut));
    EXPECT_TRUE(accounts.find("anna").value());
}

TEST_P(Storage, AFailedTransactionLeavesNothingBehind) {
    FakeClock clock;
    Accounts accounts(*db, clock);
    auto st = inTransaction(*db, [&] {
        auto added = accounts.addHashed("anna", "x");
        if (!added) return added;
        return accounts.addHashed("anna", "y");  // taken: the whole transaction fails
    });
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "Techniker \"anna\" gibt es schon");
    EXPECT_FALSE(accounts.find("anna").value());
}

class PostgresConnection : public test::DbTest {};
INSTANTIATE_TEST_SUITE_P(Db, PostgresConnection, testing::Values(DbKind::Postgres), test::backendName);

std::int64_t backendPid(Db& db) {
    auto stmt = db.prepare("SELECT pg_backend_pid()");
    if (!stmt || !stmt->step().value_or(false)) return -1;
    return stmt->integer(0);
}

// A database restarted or failed over ends its connections; the next
// statement gets a new one, but never in the middle of a transaction.
TEST_P(PostgresConnection, AConnectionTheDatabaseEndedIsMadeAgainBetweenTransactions) {
    FakeClock clock;
    Accounts accounts(*db, clock);
    const auto end = [&] {
        const std::int64_t pid = backendPid(*db);
        ASSERT_GT(pid, 0);
        execRaw("SELECT pg_terminate_backend(" + std::to_string(pid) + ", 5000)");
    };
    end();
    (void)accounts.count();  // may notice the end and fail
    EXPECT_EQ(accounts.count().value(), 0);

    {
        Transaction tx(*db);
        ASSERT_TRUE(tx.begun());
        ASSERT_TRUE(accounts.addHashed("anna", "x"));
        end();
        EXPECT_FALSE(accounts.addHashed("bernd", "x"));
        EXPECT_FALSE(accounts.addHashed("carla", "x"));
        EXPECT_FALSE(tx.commit());
    }
    EXPECT_EQ(accounts.count().value(), 0);
    EXPECT_TRUE(accounts.addHashed("dora", "x"));
    EXPECT_EQ(accounts.count().value(), 1);
}

TEST(PostgresPlaceholders, QuestionMarksBecomeNumberedParameters) {
    struct Case {
        const char* sql;
        const char* want;
    } cases[] = {
        {"a = ? AND b = ?", "a = $1 AND b = $2"},
        {"a = ?2 AND b = ?1 OR c = ?", "a = $2 AND b = $1 OR c = $3"},
        {"a = ?1 OR b = ?1", "a = $1 OR b = $1"},
        {"x = '?' AND y = ?", "x = '?' AND y = $1"},
        {"x = 'it''s ?' AND y = ?", "x = 'it''s ?' AND y = $1"},
        {"\"odd?\" = ?", "\"odd?\" = $1"},
        {"-- why?\nx = ? /* ? */", "-- why?\nx = $1 /* ? */"},
        {"x = 'open ?", "x = 'open ?"},
    };
    for (const Case& c : cases) EXPECT_EQ(postgresPlaceholders(c.sql), c.want) << c.sql;
}

TEST(DbUrl, AddressesAreCheckedAndErrorsNeverRepeatThePassword) {
    auto good = parseDbUrl("postgres://orlo:geheim99@db.example:5433/orlo?sslmode=require");
    ASSERT_TRUE(good);
    EXPECT_EQ(good->where, "db.example:5433/orlo");
    EXPECT_EQ(parseDbUrl("postgresql:///orlo?host=/run/postgresql").value().where, "/run/postgresql/orlo");

    struct Case {
        std::string url;
        std::string secret;
    } bad[] = {
        {"mysql://orlo:geheim99@db/orlo", "geheim99"},
        {"geheim99", "geheim99"},
        {"postgres://orlo:geheim99@[::1/orlo", "geheim99"},
        {"postgres://orlo:geheim99@db/orlo?password=zweites99&bogus=1", "zweites99"},
        {"postgres://orlo:ge%zz99@db/orlo", "ge%zz99"},
        {"postgres://orlo:geheim99@db/orlo?sslmode", "geheim99"},
        {"postgres://orlo:geheim99@db/" + std::string(maxDbUrlLength, 'x'), "geheim99"},
    };
    for (const Case& c : bad) {
        auto parsed = parseDbUrl(c.url);
        ASSERT_FALSE(parsed) << c.url;
        EXPECT_TRUE(parsed.error().message().starts_with("--db: ")) << parsed.error().message();
        EXPECT_EQ(parsed.error().message().find(c.secret), std::string::npos) << parsed.error().message();
    }
}

}  // namespace
}  // namespace orlo::server
