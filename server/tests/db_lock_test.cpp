// The database while another process (the command line) writes to it.
#include <gtest/gtest.h>

#include "server_rig.hpp"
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

TEST(Storage, AWriteOfAnotherProcessDoesNotHoldUpRelaying) {
    ServerRig rig;
    auto console = rig.console("anna");
    auto agent = rig.agent();
    const std::string code = ServerRig::greetQuick(*agent);

    auto other = openSqlite(rig.server->config().databaseFile()).value();
    Transaction writing(*other);
    ASSERT_TRUE(writing.begun());
    ASSERT_TRUE(other->exec("UPDATE technicians SET created = created"));

    // Connecting writes an audit entry; with the lock taken it gives up
    // after a moment instead of stalling every connection for seconds.
    const auto start = std::chrono::steady_clock::now();
    auto reply = ServerRig::request(*console, {{"type", "connect"}, {"code", code}}, 1);
    EXPECT_EQ(reply["type"], "session") << reply.dump();
    EXPECT_TRUE(agent->nextOfType("session-request"));
    // Reads go on beside the writer.
    EXPECT_EQ(ServerRig::request(*console, {{"type", "devices"}}, 2)["type"], "devices");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
}  // namespace orlo::server
