#include "net/websocket.hpp"

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/fake_clock.hpp"
#include "support/scoped_env.hpp"
#include "support/test_ca.hpp"
#include "support/ws_test_server.hpp"

namespace orlo::net {
namespace {

using namespace std::chrono_literals;
using test::ScopedEnv;
using test::TempFile;
using test::TestCa;
using test::WsTestPeer;
using test::WsTestServer;

constexpr const char* userAgent = "OrloSupport/abc1234-7";

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// Clears the proxy variables of the machine running the tests.
class WebSocketTest : public ::testing::Test {
protected:
    DialOptions options(Clock* clock = &systemClock()) const {
        DialOptions o;
        o.userAgent = userAgent;
        o.clock = clock;
        o.extraCaFile = caFile.path();
        return o;
    }

    ScopedEnv env[6] = {{"HTTP_PROXY", std::nullopt},  {"http_proxy", std::nullopt},
                        {"HTTPS_PROXY", std::nullopt}, {"https_proxy", std::nullopt},
                        {"NO_PROXY", std::nullopt},    {"no_proxy", std::nullopt}};
    TestCa ca;
    TempFile caFile{ca.certPem()};
};

// A blocking call on a thread of its own. Should the test end before the
// call does, closing the connection ends the call, so a failing test cannot
// hang in the destructor.
template <class T>
class OnThread {
public:
    OnThread(WsConnection& conn, std::function<T()> fn) : conn_(conn), result_(std::async(std::launch::async, fn)) {}
    ~OnThread() {
        if (result_.valid() && result_.wait_for(0s) != std::future_status::ready) conn_.close();
    }
    T get() { return result_.get(); }

private:
    WsConnection& conn_;
    std::future<T> result_;
};
using Reading = OnThread<Result<std::string>>;

// Cancels a context when the test ends, so that a dial it runs cannot outlive
// a failed assertion.
struct CancelOnExit {
    Context ctx;
    ~CancelOnExit() { ctx.cancel(); }
};
using Writing = OnThread<Status>;

struct Dialled {
    std::unique_ptr<WsConnection> conn;
    std::shared_ptr<WsTestPeer> peer;
};

Dialled dialPeer(WsTestServer& server, const std::string& url, const DialOptions& o) {
    auto conn = dialWebSocket(Context::background(), url, o);
    EXPECT_TRUE(conn.has_value()) << conn.error().message();
    if (!conn) return {};
    auto peer = server.accept();
    EXPECT_NE(peer, nullptr);
    return {std::move(*conn), std::move(peer)};
}

class WebSocketExchange : public WebSocketTest, public ::testing::WithParamInterface<bool> {};

TEST_P(WebSocketExchange, MessagesBothWaysAndUpgradeHeaders) {
    const bool tls = GetParam();
    WsTestServer::Options so;
    if (tls) so.tls = ca.issue({"localhost", "127.0.0.1"});
    WsTestServer server(so);
    for (const char* host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        auto [conn, peer] = dialPeer(server, server.url("/ws/agent?x=1", host), options());
        ASSERT_TRUE(conn && peer);

        const auto& req = peer->request();
        EXPECT_EQ(req.target, "/ws/agent?x=1");
        EXPECT_EQ(req.host, std::string(host) + ":" + std::to_string(server.port()));
        EXPECT_EQ(req.userAgent, userAgent);
        EXPECT_FALSE(req.protocol.has_value());
        EXPECT_FALSE(req.extensions.has_value());

        ASSERT_TRUE(conn->writeText(R"({"type":"hello-quick"})", systemClock().now() + 10s).has_value());
        EXPECT_EQ(peer->nextMessage(), R"({"type":"hello-quick"})");
        const std::string big(100000, 'x');  // several 16 KiB frames
        ASSERT_TRUE(conn->writeText(big, systemClock().now() + 10s).has_value());
        EXPECT_EQ(peer->nextMessage(), big);

        ASSERT_TRUE(peer->sendText("vom Server"));
        ASSERT_TRUE(peer->sendBinary(std::string("\0\1\2", 3)));
        auto text = conn->read();
        ASSERT_TRUE(text.has_value()) << text.error().message();
        EXPECT_EQ(*text, "vom Server");
        auto binary = conn->read();
        ASSERT_TRUE(binary.has_value()) << binary.error().message();
        EXPECT_EQ(*binary, std::string("\0\1\2", 3));

        peer->closeAbruptly();
        auto end = conn->read();
        ASSERT_FALSE(end.has_value());
        EXPECT_TRUE(contains(end.error().message(), "Lesen: ")) << end.error().message();
    }
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, WebSocketExchange, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

TEST_F(WebSocketTest, TlsRefusesUntrustedOrMismatchedCertificates) {
    TestCa stranger("Fremde CA");
    struct Case {
        const char* name;
        test::CertifiedKey cert;
    };
    const Case cases[] = {
        {"unknown CA", stranger.issue({"localhost", "127.0.0.1"})},
        {"other host name", ca.issue({"other.example"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WsTestServer::Options so;
        so.tls = c.cert;
        WsTestServer server(so);
        auto conn = dialWebSocket(Context::background(), server.url(), options());
        ASSERT_FALSE(conn.has_value());
        EXPECT_TRUE(contains(conn.error().message(), "TLS-Handshake: ")) << conn.error().message();
        EXPECT_EQ(server.accept(0ms), nullptr);
    }
}

TEST_F(WebSocketTest, AnswersPingWithSamePayloadAndReportsIt) {
    WsTestServer server;
    auto [conn, peer] = dialPeer(server, server.url(), options());
    ASSERT_TRUE(conn && peer);
    std::vector<std::string> seen;
    conn->onPing([&](std::string_view payload) { seen.emplace_back(payload); });
    Reading reader(*conn, [&] { return conn->read(); });

    ASSERT_TRUE(peer->ping("payload-1"));
    EXPECT_EQ(peer->nextPong(), "payload-1");
    ASSERT_TRUE(peer->ping(""));
    EXPECT_EQ(peer->nextPong(), "");
    ASSERT_TRUE(peer->sendText("danach"));

    auto got = reader.get();
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, "danach");
    EXPECT_EQ(seen, (std::vector<std::string>{"payload-1", ""}));
}

TEST_F(WebSocketTest, ReadDeadlinePassesWithoutPings) {
    FakeClock clock;
    WsTestServer server;
    auto [conn, peer] = dialPeer(server, server.url(), options(&clock));
    ASSERT_TRUE(conn && peer);
    conn->setReadDeadline(clock.now() + 90s);
    Reading reader(*conn, [&] { return conn->read(); });
    clock.advance(89s);
    ASSERT_TRUE(peer->sendText("noch da"));
    auto first = reader.get();
    ASSERT_TRUE(first.has_value()) << first.error().message();

    Reading reader2(*conn, [&] { return conn->read(); });
    clock.advance(2s);
    auto second = reader2.get();
    ASSERT_FALSE(second.has_value());
    EXPECT_TRUE(is(second.error(), ErrDeadlineExceeded));
    EXPECT_EQ(second.error().message(), "Lesen: Zeitlimit überschritten");
    EXPECT_TRUE(peer->waitEnded());
}

TEST_F(WebSocketTest, PingHandlerRenewsReadDeadline) {
    FakeClock clock;
    WsTestServer server;
    auto [conn, peer] = dialPeer(server, server.url(), options(&clock));
    ASSERT_TRUE(conn && peer);
    std::mutex mu;
    std::condition_variable renewedCv;
    int renewals = 0;
    conn->onPing([&](std::string_view) {
        conn->setReadDeadline(clock.now() + 90s);
        std::lock_guard lock(mu);
        ++renewals;
        renewedCv.notify_all();
    });
    conn->setReadDeadline(clock.now() + 90s);
    Reading reader(*conn, [&] { return conn->read(); });

    for (int i = 1; i <= 3; ++i) {  // 3 × 60 s: well past the first deadline
        clock.advance(60s);
        ASSERT_TRUE(peer->ping("keepalive"));
        std::unique_lock lock(mu);
        ASSERT_TRUE(renewedCv.wait_for(lock, 10s, [&] { return renewals == i; }));
        lock.unlock();
        // The pong is out before the clock jumps past its 5-second limit.
        ASSERT_EQ(peer->nextPong(), "keepalive");
    }
    ASSERT_TRUE(peer->sendText("lebt"));
    auto got = reader.get();
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, "lebt");

    Reading reader2(*conn, [&] { return conn->read(); });
    clock.advance(91s);
    auto late = reader2.get();
    ASSERT_FALSE(late.has_value());
    EXPECT_TRUE(is(late.error(), ErrDeadlineExceeded));
}

TEST_F(WebSocketTest, PongStuckBehindStalledWriteFailsRead) {
    FakeClock clock;
    WsTestServer::Options so;
    so.readAutomatically = false;  // the server never reads: the client's writes stall
    WsTestServer server(so);
    auto [conn, peer] = dialPeer(server, server.url(), options(&clock));
    ASSERT_TRUE(conn && peer);
    std::promise<void> pinged;
    std::once_flag once;
    conn->onPing([&](std::string_view) { std::call_once(once, [&] { pinged.set_value(); }); });

    Writing writer(*conn, [&] { return conn->writeText(std::string(32 << 20, 'x'), clock.now() + 1h); });
    ASSERT_TRUE(clock.waitForTimers(1, 10s));  // the write is under way
    Reading reader(*conn, [&] { return conn->read(); });
    ASSERT_TRUE(peer->ping("p"));
    ASSERT_EQ(pinged.get_future().wait_for(10s), std::future_status::ready);
    clock.advance(5s);

    auto got = reader.get();
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(contains(got.error().message(), "Pong")) << got.error().message();
    EXPECT_FALSE(writer.get().has_value());
}

TEST_F(WebSocketTest, WriteDeadlineEndsStalledWrite) {
    FakeClock clock;
    WsTestServer::Options so;
    so.readAutomatically = false;
    WsTestServer server(so);
    auto [conn, peer] = dialPeer(server, server.url(), options(&clock));
    ASSERT_TRUE(conn && peer);
    Writing writer(*conn, [&] { return conn->writeText(std::string(32 << 20, 'x'), clock.now() + 10s); });
    ASSERT_TRUE(clock.waitForTimers(1, 10s));
    clock.advance(10s);
    auto st = writer.get();
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(is(st.error(), ErrDeadlineExceeded));
    EXPECT_EQ(st.error().message(), "Schreiben: Zeitlimit überschritten");
}

TEST_F(WebSocketTest, CloseFromAnotherThreadEndsBlockedReadAndWrite) {
    WsTestServer::Options so;
    so.readAutomatically = false;
    WsTestServer server(so);
    auto [conn, peer] = dialPeer(server, server.url(), options());
    ASSERT_TRUE(conn && peer);
    Reading reader(*conn, [&] { return conn->read(); });
    Writing writer(*conn, [&] {
        return conn->writeText(std::string(32 << 20, 'x'), systemClock().now() + 1h);
    });
    std::thread closer([&] { conn->close(); });
    closer.join();
    auto got = reader.get();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "Lesen: Verbindung geschlossen");
    EXPECT_FALSE(writer.get().has_value());
    conn->close();  // idempotent
    EXPECT_FALSE(conn->read().has_value());
}

TEST_F(WebSocketTest, HungHandshakeHitsTimeLimit) {
    FakeClock clock;
    WsTestServer::Options so;
    so.answerHandshake = false;
    WsTestServer server(so);
    DialOptions o = options(&clock);
    o.handshakeTimeout = 15s;
    Context ctx = Context::background().withCancel();
    auto dial = std::async(std::launch::async, [&] { return dialWebSocket(ctx, server.url(), o); });
    CancelOnExit cancelOnExit{ctx};
    ASSERT_TRUE(server.waitTcpConnections(1));
    ASSERT_TRUE(clock.waitForTimers(1, 10s));
    clock.advance(15s);
    auto conn = dial.get();
    ASSERT_FALSE(conn.has_value());
    EXPECT_EQ(conn.error().message(), "Verbindungsaufbau: Zeitlimit überschritten");
    EXPECT_TRUE(is(conn.error(), ErrDeadlineExceeded));
}

TEST_F(WebSocketTest, CancellingContextAbandonsHungHandshake) {
    WsTestServer::Options so;
    so.answerHandshake = false;
    WsTestServer server(so);
    Context ctx = Context::background().withCancel();
    auto dial = std::async(std::launch::async, [&] { return dialWebSocket(ctx, server.url(), options()); });
    CancelOnExit cancelOnExit{ctx};
    ASSERT_TRUE(server.waitTcpConnections(1));
    ctx.cancel();
    auto conn = dial.get();
    ASSERT_FALSE(conn.has_value());
    EXPECT_TRUE(is(conn.error(), ErrCanceled)) << conn.error().message();

    auto again = dialWebSocket(ctx, server.url(), options());
    ASSERT_FALSE(again.has_value());
    EXPECT_TRUE(is(again.error(), ErrCanceled));
}

class WebSocketProxy : public WebSocketTest, public ::testing::WithParamInterface<bool> {};

TEST_P(WebSocketProxy, TunnelsThroughConnectProxy) {
    const bool tls = GetParam();
    const std::string name = "orlo-test.invalid";
    WsTestServer::Options so;
    if (tls) so.tls = ca.issue({name});
    WsTestServer server(so);
    test::TestConnectProxy proxy(server.port());
    const std::string proxyUrl = "http://user:geheim@127.0.0.1:" + std::to_string(proxy.port());
    ScopedEnv set(tls ? "HTTPS_PROXY" : "HTTP_PROXY", proxyUrl);

    auto [conn, peer] = dialPeer(server, server.url("/ws/agent", name), options());
    ASSERT_TRUE(conn && peer);
    const std::string target = name + ":" + std::to_string(server.port());
    auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "CONNECT");
    EXPECT_EQ(requests[0].target, target);
    EXPECT_EQ(requests[0].authorization, "Basic dXNlcjpnZWhlaW0=");
    EXPECT_EQ(peer->request().host, target);

    ASSERT_TRUE(conn->writeText("durch den Proxy", systemClock().now() + 10s).has_value());
    EXPECT_EQ(peer->nextMessage(), "durch den Proxy");
    ASSERT_TRUE(peer->sendText("zurück"));
    auto got = conn->read();
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, "zurück");
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, WebSocketProxy, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

TEST_F(WebSocketTest, ProxyRefusingTunnelFailsDial) {
    WsTestServer server;
    test::TestConnectProxy proxy(server.port(), 407);
    ScopedEnv set("HTTP_PROXY", proxy.url());
    auto conn = dialWebSocket(Context::background(), server.url("/ws/agent", "orlo-test.invalid"), options());
    ASSERT_FALSE(conn.has_value());
    EXPECT_TRUE(contains(conn.error().message(), "407")) << conn.error().message();
    EXPECT_EQ(proxy.requests().size(), 1u);
}

TEST_F(WebSocketTest, NoProxyAndLoopbackBypassProxy) {
    WsTestServer server;
    test::TestConnectProxy proxy(server.port());
    ScopedEnv set("HTTP_PROXY", proxy.url());

    auto [conn, peer] = dialPeer(server, server.url(), options());  // 127.0.0.1
    ASSERT_TRUE(conn && peer);

    ScopedEnv bypass("NO_PROXY", "example.org, .invalid");
    auto direct = dialWebSocket(Context::background(), server.url("/ws/agent", "orlo-test.invalid"), options());
    ASSERT_FALSE(direct.has_value());  // resolved directly, and .invalid does not resolve
    EXPECT_TRUE(contains(direct.error().message(), "Namensauflösung")) << direct.error().message();
    EXPECT_TRUE(proxy.requests().empty());
}

TEST_F(WebSocketTest, BadAddressFailsWithoutConnecting) {
    auto conn = dialWebSocket(Context::background(), "http://127.0.0.1:1/ws", options());
    ASSERT_FALSE(conn.has_value());
    EXPECT_TRUE(contains(conn.error().message(), "Schema")) << conn.error().message();
}

}  // namespace
}  // namespace orlo::net
