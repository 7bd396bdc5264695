// The audit log's table on both backends.
#include <gtest/gtest.h>

#include <map>

#include "base/fake_clock.hpp"
#include "db_backends.hpp"
#include "store/audit.hpp"
#include "util/unix_time.hpp"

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

// A guesser's failed logins fill one entry per address and period, which
// counts them; the sessions stay in view.
TEST_P(AuditStore, FailedLoginsOfOneAddressFoldIntoOneEntryPerPeriod) {
    FakeClock clock;
    AuditLog audit(*db, clock);
    ASSERT_TRUE(audit.sessionStarted({.tech = "anna", .target = "Gerät x"}));
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(audit.loginFailed("name-" + std::to_string(i), "192.0.2.1", i % 2 ? "" : "ungültiger Name"));
        clock.advance(1s);
    }
    ASSERT_TRUE(audit.loginFailed("bernd", "192.0.2.2"));
    clock.advance(failedLoginFold);
    ASSERT_TRUE(audit.loginFailed("carla", "192.0.2.1"));
    const auto entries = audit.recent(10).value();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].tech, "carla");
    EXPECT_EQ(entries[0].attempts, 1);
    EXPECT_EQ(entries[1].techAddr, "192.0.2.2");
    EXPECT_EQ(entries[2].tech, "name-0");  // the first name tried
    EXPECT_EQ(entries[2].attempts, 200);
    EXPECT_EQ(entries[2].reason, "");      // the last one's
    EXPECT_EQ(entries[2].ended, entries[2].started + 199);
    EXPECT_EQ(entries[3].kind, auditkind::Session);
}

TEST_P(AuditStore, TheViewFiltersByKindTechnicianDeviceAndTimeAndPagesBackwards) {
    FakeClock clock;
    AuditLog audit(*db, clock);
    const std::int64_t t0 = unixNow(clock);
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(audit.sessionStarted({.tech = i % 2 ? "anna" : "bernd", .target = i % 3 ? "Gerät a" : "Gerät b"}));
        ASSERT_TRUE(audit.event(auditkind::Login, "anna", "Konsole"));
        clock.advance(10s);
    }
    const auto ids = [&](const AuditFilter& f) {
        std::vector<std::string> out;
        const auto entries = audit.query(f).value();
        for (const AuditEntry& e : entries) {
            out.push_back(e.kind + "/" + e.tech + "/" + e.target + "@" + std::to_string(e.started - t0));
        }
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(ids({.kind = "session", .tech = "anna", .limit = 10}),
              (V{"session/anna/Gerät a@50", "session/anna/Gerät b@30", "session/anna/Gerät a@10"}));
    EXPECT_EQ(ids({.kind = "session", .target = "Gerät b", .limit = 10}),
              (V{"session/anna/Gerät b@30", "session/bernd/Gerät b@0"}));
    EXPECT_EQ(ids({.kind = "session", .from = t0 + 20, .to = t0 + 40, .limit = 10}),
              (V{"session/anna/Gerät b@30", "session/bernd/Gerät a@20"}));
    const auto page = audit.query({.kind = "login", .limit = 4}).value();
    ASSERT_EQ(page.size(), 4u);
    EXPECT_EQ(audit.query({.kind = "login", .before = page.back().id, .limit = 4}).value().size(), 2u);
    EXPECT_TRUE(ids({.kind = "nothing", .limit = 10}).empty());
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
