// "/ws/agent" as the agent relies on it, with raw sockets and with the
// agent's own Client and Enroll.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "agent/link/client.hpp"
#include "agent/link/enroll.hpp"
#include "base/context.hpp"
#include "net/websocket.hpp"
#include "server_rig.hpp"
#include "support/recording_ui.hpp"
#include "support/running_client.hpp"
#include "support/test_ca.hpp"
#include "util/unix_time.hpp"

namespace orlo::server {
namespace {

using namespace std::chrono_literals;
using orlo::test::RunningClient;
using test::json;
using test::ServerRig;

const DeviceInfo pc9{"PC-9", "FIRMA\\anna", "Windows 11 Pro 23H2 (Build 22631)", "abc1234-5"};

TEST(AgentEndpoint, EveryQuickGreetingGetsAFreshCode) {
    ServerRig rig;
    auto agent = rig.agent();
    const std::int64_t before = unixNow(systemClock());
    const std::string first = ServerRig::greetQuick(*agent);
    EXPECT_EQ(first.size(), 9u);
    agent->send(R"({"type":"hello-quick"})");  // bare: only asks for a new code
    auto refreshed = agent->nextOfType("quick-code");
    ASSERT_TRUE(refreshed);
    const std::string second = (*refreshed)["code"];
    EXPECT_NE(second, first);
    const std::int64_t expires = (*refreshed)["expires"];
    EXPECT_GE(expires, before + 600);
    EXPECT_LE(expires, unixNow(systemClock()) + 600);

    // The replaced code no longer reaches the agent; the new one does.
    auto console = rig.console("anna");
    EXPECT_EQ(ServerRig::request(*console, {{"type", "connect"}, {"code", first}}, 1)["error"],
              "Code unbekannt oder abgelaufen.");
    EXPECT_EQ(ServerRig::request(*console, {{"type", "connect"}, {"code", second}}, 2)["type"], "session");
    EXPECT_TRUE(agent->nextOfType("session-request"));
}

TEST(AgentEndpoint, RealQuickClientShowsTheServersCodeAndHearsTheTechnician) {
    ServerRig rig;
    auto ui = std::make_shared<orlo::test::RecordingUI>();  // refuses consent
    Client client;
    client.Server = rig.base();
    client.Quick = true;
    client.Info = DeviceInfo{"PC-7", "FIRMA\\anna", "Windows 11 Pro", "abc1234-5"};
    client.UI = ui;
    RunningClient running(client);

    ASSERT_TRUE(ui->waitForCodes(1, 10s));
    const auto shown = ui->codes().back();
    EXPECT_EQ(shown.code.size(), 9u);
    ASSERT_TRUE(shown.expires);
    EXPECT_GT(*shown.expires, std::chrono::system_clock::now() + 9min);
    EXPECT_TRUE(ui->waitForStatus("Bereit. Bitte nennen Sie diesen Code Ihrem Techniker.", 10s));

    auto console = rig.console("anna");
    auto session = ServerRig::request(*console, {{"type", "connect"}, {"code", shown.code}}, 1);
    ASSERT_EQ(session["type"], "session") << session.dump();
    EXPECT_EQ(session["consent"], true);
    EXPECT_EQ(session["target"]["hostname"], "PC-7");
    EXPECT_EQ(session["iceServers"], json::array());

    // The customer is asked and says no.
    auto end = console->nextOfType("session-end");
    ASSERT_TRUE(end);
    EXPECT_EQ((*end)["session"], session["session"]);
    EXPECT_EQ((*end)["reason"], "Der Kunde hat die Verbindung abgelehnt.");
    ASSERT_EQ(ui->consents().size(), 1u);
    EXPECT_EQ(ui->consents()[0].tech, "anna");
    EXPECT_TRUE(is(running.stop(), ErrCanceled));
}

TEST(AgentEndpoint, DeviceEnrolsWithATokenAndGreetsWithItsSecret) {
    ServerRig rig;
    auto console = rig.console("anna");
    auto made = ServerRig::request(*console, {{"type", "token-create"}, {"uses", 1}}, 1);
    ASSERT_EQ(made["type"], "token-created") << made.dump();
    const std::string token = made["token"];
    EXPECT_EQ(made["download"], "/download/OrloSupport-Setup-" + token + ".exe");

    auto ctx = Context::background().withTimeout(20s);
    auto enrolled = Enroll(ctx, rig.base(), token, pc9.Hostname, pc9.User, pc9.OS, pc9.Version);
    ASSERT_TRUE(enrolled) << enrolled.error().message();
    EXPECT_FALSE(enrolled->DeviceID.empty());
    EXPECT_FALSE(enrolled->Secret.empty());
    auto pushed = console->nextOfType("device");
    ASSERT_TRUE(pushed);
    EXPECT_EQ((*pushed)["device"]["id"], enrolled->DeviceID);
    EXPECT_EQ((*pushed)["device"]["online"], false);

    // The token had one use.
    auto again = Enroll(ctx, rig.base(), token, pc9.Hostname, pc9.User, pc9.OS, pc9.Version);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "Installationstoken ungültig oder abgelaufen");

    auto ui = std::make_shared<orlo::test::RecordingUI>();
    Client device;
    device.Server = rig.base();
    device.DeviceID = enrolled->DeviceID;
    device.Secret = enrolled->Secret;
    device.Info = pc9;
    device.UI = ui;
    RunningClient running(device);
    EXPECT_TRUE(ui->waitForStatus("Verbunden mit dem Fernwartungsserver.", 10s));
    auto online = console->nextOfType("device");
    ASSERT_TRUE(online);
    EXPECT_EQ((*online)["device"]["online"], true);
    EXPECT_EQ((*online)["device"]["hostname"], "PC-9");

    auto list = ServerRig::request(*console, {{"type", "devices"}}, 2);
    ASSERT_EQ(list["devices"].size(), 1u);
    EXPECT_EQ(list["devices"][0]["id"], enrolled->DeviceID);
    EXPECT_EQ(list["devices"][0]["name"], "PC-9");
    EXPECT_EQ(list["devices"][0]["online"], true);

    // Someone else with the id but not the secret is told the device is
    // unknown, and the agent stops for good.
    Client impostor;
    impostor.Server = rig.base();
    impostor.DeviceID = enrolled->DeviceID;
    impostor.Secret = "falsch";
    impostor.Info = pc9;
    Context forever = Context::background();
    EXPECT_TRUE(is(impostor.Run(forever), ErrUnknownDevice));
    EXPECT_TRUE(is(running.stop(), ErrCanceled));
}

TEST(AgentEndpoint, ReconnectingDeviceReplacesItsStaleConnection) {
    ServerRig rig;
    auto enroller = rig.agent();
    enroller->sendJson({{"type", "enroll"}, {"token", rig.makeToken()}, {"proto", 1}});
    auto enrolled = enroller->nextOfType("enrolled");
    ASSERT_TRUE(enrolled);
    EXPECT_TRUE(enroller->waitClosed());  // one request, one reply
    const json hello{{"type", "hello-device"},
                     {"device", (*enrolled)["device"]},
                     {"secret", (*enrolled)["secret"]},
                     {"proto", 1}};

    auto stale = rig.agent();
    stale->sendJson(hello);
    ASSERT_TRUE(stale->nextOfType("hello-ok"));
    auto fresh = rig.agent();
    fresh->sendJson(hello);
    auto ok = fresh->nextOfType("hello-ok");
    ASSERT_TRUE(ok);
    EXPECT_EQ((*ok)["device"], (*enrolled)["device"]);
    EXPECT_TRUE(stale->waitClosed());

    auto console = rig.console("anna");
    auto session = ServerRig::request(*console, {{"type", "connect"}, {"device", (*enrolled)["device"]}}, 1);
    ASSERT_EQ(session["type"], "session") << session.dump();
    EXPECT_EQ(session["consent"], false);
    auto request = fresh->nextJson();
    ASSERT_TRUE(request);
    EXPECT_EQ((*request)["type"], "session-request");
    EXPECT_EQ((*request)["tech"], "anna");
    EXPECT_FALSE(request->contains("consent"));
}

// Agents send no Origin; a page in a browser always does, and gets nothing.
TEST(AgentEndpoint, ABrowserPageCannotOpenTheAgentsEndpoint) {
    ServerRig rig;
    unsigned refused = 0;
    EXPECT_FALSE(test::TestWs::open(rig.port, "/ws/agent", {{"Origin", "http://evil.example"}}, &refused));
    EXPECT_EQ(refused, 403u);
    EXPECT_TRUE(test::TestWs::open(rig.port, "/ws/agent"));
}

TEST(AgentEndpoint, ServerPingsItsAgents) {
    ServerRig rig([](ServerConfig& c) { c.pingInterval = 200ms; });
    net::DialOptions options;
    auto conn = net::dialWebSocket(Context::background(), "ws://127.0.0.1:" + std::to_string(rig.port) + "/ws/agent",
                                   options);
    ASSERT_TRUE(conn) << conn.error().message();
    std::atomic<int> pings{0};
    (*conn)->onPing([&](std::string_view) { ++pings; });
    std::thread reader([&] { (void)(*conn)->read(); });
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (pings < 3 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    EXPECT_GE(pings.load(), 3);
    (*conn)->close();
    reader.join();
}

TEST(AgentEndpoint, EnrolmentWorksOverTls) {
    orlo::test::TestCa ca;
    const auto cert = ca.issue({"localhost"});
    orlo::test::TempFile certFile(cert.certPem), keyFile(cert.keyPem), caFile(ca.certPem());
    ServerRig rig([&](ServerConfig& c) {
        c.tlsCert = certFile.path();
        c.tlsKey = keyFile.path();
    });
    const std::string token = rig.makeToken();
    const std::string url = "wss://localhost:" + std::to_string(rig.port) + "/ws/agent";
    DialFunc dialer = [&](const Context& ctx, const std::string&) -> Result<std::shared_ptr<net::WsConnection>> {
        net::DialOptions options;
        options.extraCaFile = caFile.path();
        auto conn = net::dialWebSocket(ctx, url, options);
        if (!conn) return fail(conn.error());
        return std::shared_ptr<net::WsConnection>(std::move(*conn));
    };
    auto enrolled = enroll(Context::background(), dialer, systemClock(), "https://localhost", token, pc9);
    ASSERT_TRUE(enrolled) << enrolled.error().message();
    EXPECT_FALSE(enrolled->DeviceID.empty());
    // Plain HTTP gets no answer from a TLS port.
    EXPECT_EQ(test::httpRequest(rig.port, "GET", "/agent/version").status, 0u);
}

}  // namespace
}  // namespace orlo::server
