// The database while another process (the command line) writes to it.
#include <gtest/gtest.h>

#include <thread>

#include "server_rig.hpp"
#include "session_pair.hpp"
#include "store/sqlite_db.hpp"

namespace orlo::server {
namespace {

using test::json;
using test::ServerRig;

TEST(Storage, TheServersDatabaseIsInWalModeWithFullSyncs) {
    ServerRig rig;
    std::string mode;
    std::int64_t sync = -1;
    rig.server->onIoThread([&] {
        auto m = rig.server->services().db.prepare("PRAGMA journal_mode");
        if (m && m->step().value_or(false)) mode = m->text(0);
        auto s = rig.server->services().db.prepare("PRAGMA synchronous");
        if (s && s->step().value_or(false)) sync = s->integer(0);
    });
    EXPECT_EQ(mode, "wal");
    EXPECT_EQ(sync, 2);  // FULL
}

TEST(Storage, AWriteOfAnotherProcessDoesNotHoldUpRelayingAndNoSessionStartsUnaudited) {
    ServerRig rig;
    auto console = rig.console("anna");
    auto agent = rig.agent();
    const std::string code = ServerRig::greetQuick(*agent);

    auto other = openSqlite(rig.server->config().databaseFile()).value();
    auto writing = std::make_unique<Transaction>(*other);
    ASSERT_TRUE(writing->begun());
    ASSERT_TRUE(other->exec("UPDATE technicians SET created = created"));

    // Connecting writes an audit entry; with the lock taken it gives up
    // after a moment instead of stalling every connection for seconds, and
    // the session does not start without its entry.
    const auto start = std::chrono::steady_clock::now();
    auto reply = ServerRig::request(*console, {{"type", "connect"}, {"code", code}}, 1);
    EXPECT_EQ(reply["error"], "Die Sitzung kann gerade nicht protokolliert werden – bitte gleich erneut versuchen.")
        << reply.dump();
    // Reads go on beside the writer.
    EXPECT_EQ(ServerRig::request(*console, {{"type", "devices"}}, 2)["type"], "devices");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_FALSE(agent->nextOfType("session-request", std::chrono::milliseconds(300)));

    // Once the writer is done, the same code connects, with its entry.
    writing.reset();
    reply = ServerRig::request(*console, {{"type", "connect"}, {"code", code}}, 3);
    ASSERT_EQ(reply["type"], "session") << reply.dump();
    EXPECT_TRUE(agent->nextOfType("session-request"));
    auto audit = ServerRig::request(*console, {{"type", "audit"}}, 4)["entries"];
    ASSERT_FALSE(audit.empty());
    EXPECT_EQ(audit[0]["kind"], "session");
    EXPECT_EQ(audit[0]["target"], "Code " + code);
}

// A session that is accepted and ends while the database refuses writes
// still gets both into its audit entry, with the times they happened.
TEST(Storage, ASessionsAcceptanceAndEndReachItsAuditEntryOnceTheDatabaseTakesThem) {
    ServerRig rig;
    test::Pair pair(rig, "anna");
    auto other = openSqlite(rig.server->config().databaseFile()).value();
    auto writing = std::make_unique<Transaction>(*other);
    ASSERT_TRUE(writing->begun());
    ASSERT_TRUE(other->exec("UPDATE technicians SET created = created"));
    const auto heldSince = std::chrono::system_clock::now();

    pair.accept();
    EXPECT_EQ(ServerRig::request(*pair.console, {{"type", "end"}, {"session", pair.session}}, 5)["type"],
              "session-end");
    writing.reset();
    json entry;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         std::chrono::steady_clock::now() < until;) {
        entry = ServerRig::request(*pair.console, {{"type", "audit"}}, 6)["entries"][0];
        if (!entry["ended"].is_null()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(entry["kind"], "session");
    EXPECT_EQ(entry["reason"], "Techniker hat die Sitzung beendet");
    ASSERT_FALSE(entry["accepted"].is_null()) << entry.dump();
    ASSERT_FALSE(entry["ended"].is_null()) << entry.dump();
    const auto held = std::chrono::duration_cast<std::chrono::seconds>(heldSince.time_since_epoch()).count();
    EXPECT_LE(entry["ended"].get<std::int64_t>(), held + 2);
}

}  // namespace
}  // namespace orlo::server
