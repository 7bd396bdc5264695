// The audit log's table on both backends.
#include <gtest/gtest.h>

#include <map>

#include "base/fake_clock.hpp"
#include "db_backends.hpp"
#include "store/audit.hpp"

namespace orlo::server {
namespace {

using namespace std::chrono_literals;

class AuditStore : public test::DbTest {};
ORLO_ON_EACH_BACKEND(AuditStore);

// Nodes share the table: a node's start closes what it and nodes no longer
// running left open, never the sessions of a node that runs.
TEST_P(AuditStore, AStartClosesOnlyTheOpenSessionsOfNodesThatAreNotRunning) {
    FakeClock clock;
    AuditLog audit(*db, clock);
    std::map<std::string, std::int64_t> ids;
    for (const char* node : {"", "a", "b", "c"}) {
        ids[node] = audit.sessionStarted({.tech = "anna", .target = "Gerät x", .node = node}).value();
    }
    EXPECT_EQ(audit.endOpenSessions(restartedReason, {"b", "c"}).value(), 2);
    const auto entries = audit.recent(10).value();
    for (const AuditEntry& e : entries) {
        const bool running = e.id == ids["b"] || e.id == ids["c"];
        EXPECT_EQ(e.ended.has_value(), !running) << e.id;
    }
}

TEST_P(AuditStore, ASessionIsAcceptedAndEndedOnceAndOpenOnesEndAtTheNextStart) {
    FakeClock clock;
    AuditLog audit(*db, clock);
    const SessionStart start{.tech = "anna", .target = "Code 123456789", .reportedName = "PC-7", .consent = true,
                             .techAddr = "127.0.0.1", .agentAddr = "::1"};
    const std::int64_t first = audit.sessionStarted(start).value();
    const std::int64_t second = audit.sessionStarted(start).value();
    EXPECT_GT(second, first);
    clock.advance(5s);
    ASSERT_TRUE(audit.sessionAccepted(first));
    clock.advance(5s);
    ASSERT_TRUE(audit.sessionAccepted(first));  // the first acceptance counts
    ASSERT_TRUE(audit.sessionEnded(first, "Techniker hat die Sitzung beendet"));
    ASSERT_TRUE(audit.sessionEnded(first, "später"));
    ASSERT_TRUE(audit.event(auditkind::Logout, "anna", "Konsole"));

    EXPECT_EQ(audit.endOpenSessions(restartedReason).value(), 1);
    auto entries = audit.recent(10).value();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].kind, auditkind::Logout);
    EXPECT_FALSE(entries[0].consent);
    EXPECT_EQ(entries[1].id, second);
    EXPECT_EQ(entries[1].reason, restartedReason);
    const AuditEntry& done = entries[2];
    EXPECT_EQ(done.id, first);
    EXPECT_EQ(done.consent, true);
    EXPECT_EQ(done.accepted, done.started + 5);
    EXPECT_EQ(done.ended, done.started + 10);
    EXPECT_EQ(done.reason, "Techniker hat die Sitzung beendet");
    EXPECT_EQ(done.agentAddr, "::1");
    EXPECT_EQ(done.reportedName, "PC-7");
    EXPECT_EQ(audit.recent(1).value().size(), 1u);
}

}  // namespace
}  // namespace orlo::server
