// The client over real WebSocket connections to a server on loopback, plain
// and with TLS: what the fakes of client_test.cpp cannot show.
#include <gtest/gtest.h>

#include <chrono>

#include "agent/link/client.hpp"
#include "base/build_version.hpp"
#include "base/context.hpp"
#include "net/websocket.hpp"
#include "support/recording_ui.hpp"
#include "support/running_client.hpp"
#include "support/test_ca.hpp"
#include "support/ws_test_server.hpp"

namespace orlo {
namespace {

using namespace std::chrono_literals;
using test::RunningClient;

TEST(ClientNetwork, QuickClientGreetsAnswersPingsAndShowsTheCodeOverPlainWebSocket) {
    test::WsTestServer server;
    auto ui = std::make_shared<test::RecordingUI>();
    Client client;
    client.Server = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    client.Quick = true;
    client.Info = DeviceInfo{"PC-7", "FIRMA\\anna", "Windows 11 Pro", "abc1234-5"};
    client.UI = ui;  // the production dial: path, User-Agent, system clock
    RunningClient running(client);

    auto peer = server.accept();
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->request().target, "/ws/agent");
    EXPECT_EQ(peer->request().userAgent, "OrloSupport/" + std::string(BuildVersion));
    EXPECT_FALSE(peer->request().protocol.has_value());
    EXPECT_FALSE(peer->request().extensions.has_value());
    EXPECT_EQ(peer->nextMessage(),
              "{\"type\":\"hello-quick\",\"info\":{\"hostname\":\"PC-7\",\"user\":\"FIRMA\\\\anna\","
              "\"os\":\"Windows 11 Pro\",\"version\":\"abc1234-5\"},\"proto\":1}\n");

    ASSERT_TRUE(peer->ping("keep-alive-7"));
    EXPECT_EQ(peer->nextPong(), "keep-alive-7");

    ASSERT_TRUE(peer->sendText(R"({"type":"quick-code","code":"123456789","expires":4102444800})"));
    ASSERT_TRUE(ui->waitForStatus("Bereit. Bitte nennen Sie diesen Code Ihrem Techniker.", 10s));
    ASSERT_FALSE(ui->codes().empty());
    EXPECT_EQ(ui->codes().back().code, "123456789");

    // Cancelling closes the connection at once and ends Run with the reason.
    EXPECT_TRUE(is(running.stop(), ErrCanceled));
    EXPECT_TRUE(peer->waitEnded());
}

TEST(ClientNetwork, EnrolledClientOverTlsEndsWhenTheServerDoesNotKnowTheDevice) {
    test::TestCa ca;
    test::WsTestServer server(test::WsTestServer::Options{.tls = ca.issue({"localhost"})});
    test::TempFile caFile(ca.certPem());
    auto ui = std::make_shared<test::RecordingUI>();
    Client client;
    client.Server = "https://localhost:" + std::to_string(server.port());
    client.DeviceID = "dev-1";
    client.Secret = "s3cret";
    client.Info = DeviceInfo{"PC-7", "FIRMA\\anna", "Windows 11 Pro", "abc1234-5"};
    client.UI = ui;
    // As the production dial, but trusting the test's own CA as well.
    client.dialer = [&](const Context& ctx, const std::string& base) -> Result<std::shared_ptr<net::WsConnection>> {
        EXPECT_EQ(base, client.Server);
        net::DialOptions options;
        options.userAgent = "OrloSupport/" + std::string(BuildVersion);
        options.extraCaFile = caFile.path();
        auto conn = net::dialWebSocket(ctx, "wss://localhost:" + std::to_string(server.port()) + "/ws/agent", options);
        if (!conn) return fail(conn.error());
        return std::shared_ptr<net::WsConnection>(std::move(*conn));
    };
    RunningClient running(client);

    auto peer = server.accept();
    ASSERT_TRUE(peer);
    auto hello = peer->nextMessage();
    ASSERT_TRUE(hello);
    EXPECT_NE(hello->find("\"type\":\"hello-device\",\"device\":\"dev-1\",\"secret\":\"s3cret\""), std::string::npos);
    ASSERT_TRUE(peer->sendText(R"({"type":"error","error":"unbekanntes Gerät"})"));

    running.runner.join();
    EXPECT_TRUE(is(running.result, ErrUnknownDevice)) << running.result.message();
    EXPECT_TRUE(ui->waitForStatus("unbekanntes Gerät", 1s));
}

}  // namespace
}  // namespace orlo
