// Connections nobody may hoard: sockets that never greet are closed, and the
// number of open connections is capped per address and in total.
#include <gtest/gtest.h>

#include <thread>

#include "server_rig.hpp"

namespace orlo::server {
namespace {

using test::json;
using test::ServerRig;
using test::TestWs;
using namespace std::chrono_literals;

constexpr auto shortGreeting = 300ms;

void shortenGreeting(ServerConfig& c) { c.greetingTime = shortGreeting; }

TEST(ConnectionLimits, PeersThatNeverGreetAreClosed) {
    ServerRig rig(shortenGreeting);
    // A bare socket that never sends its request.
    EXPECT_TRUE(test::closedWhileSilent(rig.port, 10s));
    // A WebSocket whose client library answers every ping but says nothing.
    auto silent = rig.agent();
    ASSERT_TRUE(silent);
    EXPECT_EQ(silent->waitCloseCode(10s), 1008u);

    // Whoever greets stays, well past the greeting time.
    auto quick = rig.agent();
    ServerRig::greetQuick(*quick);
    auto console = rig.console("anna");
    std::this_thread::sleep_for(4 * shortGreeting);
    EXPECT_FALSE(quick->waitClosed(0ms));
    EXPECT_FALSE(console->waitClosed(0ms));
    quick->send(R"({"type":"hello-quick"})");
    EXPECT_TRUE(quick->nextOfType("quick-code"));
    EXPECT_EQ(ServerRig::request(*console, {{"type", "devices"}}, 1)["type"], "devices");
}

// Opens WebSockets until the server refuses one; gives those it accepted.
std::vector<std::unique_ptr<TestWs>> openUntilRefused(std::uint16_t port, std::size_t most) {
    std::vector<std::unique_ptr<TestWs>> open;
    while (open.size() <= most) {
        auto ws = TestWs::open(port, "/ws/agent");
        if (!ws) break;
        ServerRig::greetQuick(*ws);
        open.push_back(std::move(ws));
    }
    return open;
}

// A connection is admitted again once one of the held ones is gone; the
// server notices the close a moment later.
bool admittedWithin(std::uint16_t port, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (TestWs::open(port, "/ws/agent")) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

TEST(ConnectionLimits, OpenConnectionsAreCapped) {
    struct Case {
        const char* name;
        std::size_t total;
        std::optional<std::size_t> perAddress;
    } cases[] = {
        {"per address", 0, 3},
        {"in total", 3, 0},
    };
    for (const Case& c : cases) {
        ServerRig rig([&](ServerConfig& cfg) {
            cfg.maxConnections = c.total;
            cfg.maxConnectionsPerAddress = c.perAddress;
        });
        auto held = openUntilRefused(rig.port, 10);
        EXPECT_EQ(held.size(), 3u) << c.name;
        // Plain HTTP is refused as well, and the held connections still work.
        EXPECT_EQ(test::httpRequest(rig.port, "GET", "/agent/version").status, 0u) << c.name;
        held.front()->send(R"({"type":"hello-quick"})");
        EXPECT_TRUE(held.front()->nextOfType("quick-code")) << c.name;

        held.pop_back();
        EXPECT_TRUE(admittedWithin(rig.port, 10s)) << c.name;
    }
}

}  // namespace
}  // namespace orlo::server
