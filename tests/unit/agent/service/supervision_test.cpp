// The service's supervision step, tick by tick on a fake clock: which helper
// runs in which console session, and what the service log says about it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "agent/service/service_body.hpp"
#include "base/fake_clock.hpp"
#include "base/log.hpp"
#include "fake_helper_system.hpp"

namespace orlo {
namespace {

using namespace std::chrono_literals;

struct supervised {
    FakeClock clock;
    test::fakeHelperSystem sys;
    handler h{.sys = sys, .clock = clock};

    // One tick of the service: the period passes, then the step runs.
    void tick() {
        clock.advance(SupervisionPeriod);
        h.ensureHelper();
    }
};

struct supervisionCase {
    std::string name;
    // Runs after the first helper started in session 1 at time 0.
    std::function<void(supervised&)> script;
    std::vector<std::uint32_t> starts;  // sessions of all starts, the first included
    std::vector<std::string> logged;    // in this order, among other lines
    int runningAtEnd;
};

class Supervision : public ::testing::TestWithParam<supervisionCase> {};

TEST_P(Supervision, StartsKillsAndPausesTheHelper) {
    const supervisionCase& c = GetParam();
    LogCapture log;
    supervised s;
    s.h.ensureHelper();
    c.script(s);

    EXPECT_EQ(s.sys.startedSessions(), c.starts);
    EXPECT_EQ(s.sys.runningCount(), c.runningAtEnd);
    const std::vector<std::string> lines = log.messages();
    auto at = lines.begin();
    for (const std::string& want : c.logged) {
        at = std::find(at, lines.end(), want);
        ASSERT_NE(at, lines.end()) << "fehlt (in dieser Reihenfolge): " << want;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Supervision,
    ::testing::Values(
        supervisionCase{"start_in_the_console_session", [](supervised&) {}, {1}, {"Helper gestartet in Sitzung 1"}, 1},
        supervisionCase{"running_helper_is_left_alone",
                        [](supervised& s) {
                            for (int i = 0; i < 10; ++i) s.tick();
                        },
                        {1},
                        {},
                        1},
        supervisionCase{"ended_helper_restarts_on_the_same_tick",
                        [](supervised& s) {
                            s.sys.exitLast(1);
                            s.tick();
                        },
                        {1, 1},
                        {"Helper gestartet in Sitzung 1", "Helper beendet (Code 1)", "Helper gestartet in Sitzung 1"},
                        1},
        supervisionCase{"crash_code_printed_unsigned",
                        [](supervised& s) {
                            s.sys.exitLast(0xC0000005);
                            s.tick();
                        },
                        {1, 1},
                        {"Helper beendet (Code 3221225477)"},
                        1},
        supervisionCase{"session_switch_kills_and_restarts",
                        [](supervised& s) {
                            s.sys.setConsole(2);
                            s.tick();
                        },
                        {1, 2},
                        {"Sitzungswechsel 1 -> 2", "Helper gestartet in Sitzung 2"},
                        1},
        supervisionCase{"no_console_session_keeps_the_helper",
                        [](supervised& s) {
                            s.sys.setConsole(NoConsoleSession);
                            for (int i = 0; i < 5; ++i) s.tick();
                        },
                        {1},
                        {},
                        1},
        supervisionCase{"no_console_session_starts_nothing_after_an_end",
                        [](supervised& s) {
                            s.sys.setConsole(NoConsoleSession);
                            s.sys.exitLast(1);
                            for (int i = 0; i < 5; ++i) s.tick();
                        },
                        {1},
                        {},
                        0},
        supervisionCase{"failed_start_is_logged_and_retried_every_tick",
                        [](supervised& s) {
                            s.sys.exitLast(1);
                            s.sys.failStarts(true);
                            s.tick();
                            s.tick();
                            s.sys.failStarts(false);
                            s.tick();
                        },
                        {1, 1},
                        {"Helper starten (Sitzung 1): CreateProcessAsUser: Zugriff verweigert.",
                         "Helper starten (Sitzung 1): CreateProcessAsUser: Zugriff verweigert.",
                         "Helper gestartet in Sitzung 1"},
                        1}),
    [](const auto& info) { return info.param.name; });

TEST(Supervision, UnknownDeviceWaitsTenMinutesFromTheTickThatFoundIt) {
    LogCapture log;
    supervised s;
    s.h.ensureHelper();
    s.sys.exitLast(HelperExitUnknownDevice);
    s.tick();
    const TimePoint found = s.clock.now();
    EXPECT_TRUE(log.contains("Helper beendet (Code 3)"));
    EXPECT_TRUE(log.contains("Gerät auf dem Server unbekannt – nächster Versuch in 10 Minuten"));

    // A session switch during the pause starts nothing either.
    s.sys.setConsole(2);
    while (s.clock.now() + SupervisionPeriod < found + UnknownDevicePause) {
        s.tick();
        ASSERT_EQ(s.sys.startedSessions().size(), 1u) << "zu früh gestartet";
    }
    s.tick();
    EXPECT_EQ(s.clock.now(), found + UnknownDevicePause);
    EXPECT_EQ(s.sys.startedSessions(), (std::vector<std::uint32_t>{1, 2}));
}

TEST(Supervision, SessionSwitchEndsTheOldHelperBeforeTheNewOneStarts) {
    supervised s;
    s.h.ensureHelper();
    s.sys.setConsole(2);
    s.tick();
    EXPECT_EQ(s.sys.calls(), (std::vector<std::string>{"start 1", "terminate 1", "start 2"}));
    EXPECT_EQ(s.h.helperSID, 2u);
}

TEST(Supervision, EndedAndKilledHelpersHaveTheirHandleClosed) {
    supervised s;
    s.h.ensureHelper();
    const sysHandle first = s.h.helper;
    s.sys.exitLast(1);
    s.tick();
    const sysHandle second = s.h.helper;
    s.h.killHelper();
    EXPECT_TRUE(s.sys.byHandle(first).closed);
    EXPECT_TRUE(s.sys.byHandle(second).closed);
    EXPECT_TRUE(s.sys.byHandle(second).terminated);
    EXPECT_EQ(s.h.helper, 0u);
}

}  // namespace
}  // namespace orlo
