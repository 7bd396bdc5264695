// The service body on a fake clock: the statuses it reports, the controls it
// answers, the 2-second supervision tick and the update checks.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "agent/service/service_body.hpp"
#include "base/fake_clock.hpp"
#include "base/log.hpp"
#include "base/signal.hpp"
#include "fake_helper_system.hpp"

namespace orlo {
namespace {

using namespace std::chrono_literals;

constexpr svc::Status startPending{svc::StartPending, 0};
constexpr svc::Status running{svc::Running, svc::AcceptStop | svc::AcceptShutdown};
constexpr svc::Status stopPending{svc::StopPending, 0};

// Execute on a thread of its own, as the dispatcher runs it.
class runningService {
public:
    FakeClock clock;
    test::fakeHelperSystem sys;
    serviceControls controls;
    bool updateFound = false;
    // Checks then last until they are cancelled; `checking` fires when one runs.
    bool checksBlock = false;
    OnceSignal checking;

    runningService() {
        h.startRelay = [this] {
            std::lock_guard lock(mu);
            events.push_back("relay start");
            return relayStop{[this] { record("relay stop"); }, [this] { record("relay joined"); }};
        };
        h.updateCheck = [this](const Context& ctx) {
            {
                std::lock_guard lock(mu);
                checks.push_back(clock.now() - started);
            }
            if (checksBlock) {
                checking.fire();
                waitDone(ctx);
            }
            return updateFound;
        };
        started = clock.now();
        thread = std::thread([this] {
            result = h.Execute({}, controls, [this](const svc::Status& s) {
                std::lock_guard lock(mu);
                reports.push_back(s);
            });
            done.fire();
        });
        waitingOnTheClock();
    }
    ~runningService() {
        if (!done.fired()) controls.push(svc::ControlStop);
        thread.join();
    }

    // Lets `d` pass (at most one period at a time, as the service re-arms
    // its timer after each step) and waits until the service waits again.
    void pass(Duration d) {
        while (d > 0s && !done.fired()) {
            const Duration step = std::min<Duration>(d, SupervisionPeriod);
            clock.advance(step);
            d -= step;
            waitingOnTheClock();
        }
    }
    // Sends a control and waits for Execute to return.
    std::optional<std::pair<bool, std::uint32_t>> controlAndEnd(std::uint32_t control) {
        controls.push(control);
        if (!done.waitFor(10s)) return std::nullopt;
        return result;
    }
    bool ended(std::chrono::milliseconds limit) { return done.waitFor(limit); }
    std::pair<bool, std::uint32_t> exit() { return *result; }

    std::vector<svc::Status> statuses() {
        std::lock_guard lock(mu);
        return reports;
    }
    std::vector<Duration> updateChecks() {
        std::lock_guard lock(mu);
        return checks;
    }
    std::vector<std::string> relayEvents() {
        std::lock_guard lock(mu);
        return events;
    }

private:
    void record(std::string e) {
        std::lock_guard lock(mu);
        events.push_back(std::move(e));
    }
    void waitingOnTheClock() {
        while (!done.fired() && !clock.waitForTimers(1, 10ms)) {
        }
    }

    handler h{.sys = sys, .clock = clock};
    TimePoint started;
    std::mutex mu;
    std::vector<svc::Status> reports;
    std::vector<Duration> checks;
    std::vector<std::string> events;
    std::optional<std::pair<bool, std::uint32_t>> result;
    OnceSignal done;
    std::thread thread;
};

TEST(ServiceBody, ReportsStartingThenRunningAndStartsTheHelperAtOnceInTheJob) {
    runningService s;
    EXPECT_EQ(s.statuses(), (std::vector<svc::Status>{startPending, running}));
    EXPECT_EQ(s.sys.calls(), (std::vector<std::string>{"job", "start 1"}));
    EXPECT_EQ(s.sys.last().job, test::fakeHelperSystem::jobHandle);
}

TEST(ServiceBody, ChecksTheHelperEveryTwoSeconds) {
    runningService s;
    s.sys.exitLast(1);
    s.pass(1s);
    EXPECT_EQ(s.sys.startedSessions().size(), 1u);
    s.pass(1s);
    EXPECT_EQ(s.sys.startedSessions().size(), 2u);
    s.sys.exitLast(1);
    s.pass(2s);
    EXPECT_EQ(s.sys.startedSessions().size(), 3u);
}

struct stopCase {
    std::string name;
    std::uint32_t control;
};

class ServiceStop : public ::testing::TestWithParam<stopCase> {};

TEST_P(ServiceStop, EndsTheHelperStopsTheRelayAndReturnsZero) {
    LogCapture log;
    runningService s;
    s.pass(4s);
    const auto result = s.controlAndEnd(GetParam().control);
    ASSERT_TRUE(result) << "Execute endet nicht";
    EXPECT_EQ(*result, (std::pair<bool, std::uint32_t>{false, 0}));
    EXPECT_EQ(s.statuses(), (std::vector<svc::Status>{startPending, running, stopPending}));
    EXPECT_TRUE(s.sys.last().terminated);
    EXPECT_TRUE(s.sys.last().closed);
    EXPECT_TRUE(log.contains("Dienst beendet"));
    EXPECT_EQ(s.relayEvents(), (std::vector<std::string>{"relay start", "relay stop", "relay joined"}));
}

INSTANTIATE_TEST_SUITE_P(Controls, ServiceStop,
                         ::testing::Values(stopCase{"stop", svc::ControlStop},
                                           stopCase{"shutdown", svc::ControlShutdown}),
                         [](const auto& info) { return info.param.name; });

TEST(ServiceBody, InterrogateReportsTheStatusAgainAndOtherControlsAreIgnored) {
    runningService s;
    s.controls.push(svc::ControlInterrogate);
    s.controls.push(0x80);  // a user-defined control
    const auto result = s.controlAndEnd(svc::ControlStop);
    ASSERT_TRUE(result);
    EXPECT_EQ(s.statuses(), (std::vector<svc::Status>{startPending, running, running, stopPending}));
}

TEST(ServiceBody, ChecksForUpdatesAfter120SecondsThenEverySixHours) {
    runningService s;
    s.pass(118s);
    EXPECT_TRUE(s.updateChecks().empty());
    s.pass(2s);
    EXPECT_EQ(s.updateChecks(), (std::vector<Duration>{120s}));
    s.pass(6h - 2s);
    EXPECT_EQ(s.updateChecks().size(), 1u);
    s.pass(2s);
    EXPECT_EQ(s.updateChecks(), (std::vector<Duration>{120s, 120s + 6h}));
    // Supervision went on meanwhile.
    s.sys.exitLast(1);
    s.pass(2s);
    EXPECT_EQ(s.sys.startedSessions().size(), 2u);
}

TEST(ServiceBody, StopDuringAnUpdateCheckEndsTheCheckAndTheService) {
    runningService s;
    s.checksBlock = true;
    s.pass(118s);
    s.clock.advance(2s);
    ASSERT_TRUE(s.checking.waitFor(10s));
    const auto result = s.controlAndEnd(svc::ControlStop);
    ASSERT_TRUE(result) << "Execute endet nicht";
    EXPECT_EQ(*result, (std::pair<bool, std::uint32_t>{false, 0}));
    EXPECT_EQ(s.statuses(), (std::vector<svc::Status>{startPending, running, stopPending}));
}

TEST(ServiceBody, InstalledUpdateEndsTheHelperAndReturnsOneWithoutStopPending) {
    LogCapture log;
    runningService s;
    s.updateFound = true;
    s.pass(120s);
    ASSERT_TRUE(s.ended(10s));
    EXPECT_EQ(s.exit(), (std::pair<bool, std::uint32_t>{false, 1}));
    EXPECT_EQ(s.statuses(), (std::vector<svc::Status>{startPending, running}));
    EXPECT_TRUE(s.sys.last().terminated);
    EXPECT_TRUE(log.contains("Update installiert – Dienst startet neu"));
    EXPECT_FALSE(log.contains("Dienst beendet"));
    EXPECT_EQ(s.relayEvents(), (std::vector<std::string>{"relay start", "relay stop", "relay joined"}));
}

}  // namespace
}  // namespace orlo
