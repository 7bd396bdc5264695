#include "app/run_quick.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

#include "base/fake_clock.hpp"
#include "base/log.hpp"
#include "support/fake_ws.hpp"
#include "support/recording_ui.hpp"

namespace orlo {
namespace {

using namespace std::chrono_literals;

const char* const noConnection = "Keine Verbindung zum Server – neuer Versuch …";

// Quick mode with a recording UI: the test holds the quit action the UI was
// given and counts how often quick mode closed the UI.
struct QuickRun {
    std::shared_ptr<test::RecordingUI> ui = std::make_shared<test::RecordingUI>();
    std::mutex mu;
    std::function<void()> quit;
    std::atomic<int> closes{0};
    QuickParts parts;

    explicit QuickRun(std::string server) {
        parts.server = std::move(server);
        parts.makeUI = [this](std::function<void()> q) -> Result<QuickModeUI> {
            std::lock_guard lock(mu);
            quit = std::move(q);
            return QuickModeUI{ui, [this] { ++closes; }};
        };
        parts.newDesktop = []() -> Result<std::shared_ptr<Desktop>> { return fail(std::string("kein Desktop")); };
    }

    std::future<int> start() {
        return std::async(std::launch::async, [this] { return runQuickWith(parts); });
    }

    void pressQuit() {
        std::function<void()> q;
        {
            std::lock_guard lock(mu);
            q = quit;
        }
        q();
    }
};

TEST(RunQuickTest, BadServerAddressIsRetriedUntilQuitThenEndsWith0) {
    LogCapture log;
    QuickRun run("ftp://nirgendwo");
    auto result = run.start();
    ASSERT_TRUE(run.ui->waitForStatus(noConnection, test::waitLimit));
    run.pressQuit();
    run.pressQuit();  // only the first counts
    EXPECT_EQ(result.get(), 0);
    EXPECT_EQ(run.closes, 1);
    EXPECT_TRUE(log.contains("Verbindung zum Server: ungültige Server-Adresse \"ftp://nirgendwo\" – neuer Versuch in 2s"));
    ASSERT_FALSE(run.ui->codes().empty());
    EXPECT_EQ(run.ui->codes().front().code, "");
}

TEST(RunQuickTest, GreetsAsQuickAgentShowsCodeAndClosesConnectionOnQuit) {
    FakeClock connectionClock;
    test::FakeDialer dialer(connectionClock);
    auto conn = dialer.expectConnection();
    QuickRun run("https://support.example/");
    run.parts.dialer = dialer.func();
    auto result = run.start();

    ASSERT_TRUE(conn->waitForWritten(1));
    const std::string hello = conn->written().front();
    EXPECT_EQ(hello.rfind("{\"type\":\"hello-quick\",\"info\":{", 0), 0u) << hello;
    EXPECT_NE(hello.find("\"proto\":1"), std::string::npos) << hello;
    EXPECT_EQ(dialer.servers(), std::vector<std::string>{"https://support.example/"});

    conn->push("{\"type\":\"quick-code\",\"code\":\"123456789\",\"expires\":4102444800}");
    ASSERT_TRUE(run.ui->waitForCodes(1, test::waitLimit));
    EXPECT_EQ(run.ui->codes().front().code, "123456789");

    run.pressQuit();
    EXPECT_EQ(result.get(), 0);
    EXPECT_TRUE(conn->closed());
    EXPECT_EQ(run.closes, 1);
}

TEST(RunQuickTest, UserInterfaceThatCannotBeMadeEndsWith1) {
    LogCapture log;
    QuickParts parts;
    parts.server = "https://support.example";
    parts.makeUI = [](std::function<void()>) -> Result<QuickModeUI> { return fail(std::string("kein Fenster")); };
    EXPECT_EQ(runQuickWith(parts), 1);
    EXPECT_TRUE(log.contains("Schnellmodus: kein Fenster"));
}

}  // namespace
}  // namespace orlo
