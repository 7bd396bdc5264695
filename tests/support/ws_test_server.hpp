// A WebSocket server on 127.0.0.1 for tests of the client side, scripted by
// the test: it takes connections, reads and sends messages, pings and
// records pongs, and can misbehave (hang the handshake, stop reading, drop
// the connection). Every call blocks for at most a real-time limit and
// reports failure instead of hanging a test.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "test_ca.hpp"

namespace orlo::test {

using namespace std::chrono_literals;

// The upgrade request as the server received it.
struct UpgradeRequest {
    std::string target;
    std::string host;
    std::optional<std::string> userAgent;
    std::optional<std::string> protocol;    // Sec-WebSocket-Protocol
    std::optional<std::string> extensions;  // Sec-WebSocket-Extensions
};

// The server's end of one upgraded connection.
class WsTestPeer {
public:
    virtual ~WsTestPeer() = default;

    virtual const UpgradeRequest& request() const = 0;

    // Starts the read loop (automatic unless the server was told otherwise).
    virtual void startReading() = 0;
    // The next message from the client; none once the connection ended.
    virtual std::optional<std::string> nextMessage(std::chrono::milliseconds limit = 10s) = 0;
    // The payload of the next pong from the client.
    virtual std::optional<std::string> nextPong(std::chrono::milliseconds limit = 10s) = 0;
    // True once the connection has ended (seen by the read loop).
    virtual bool waitEnded(std::chrono::milliseconds limit = 10s) = 0;

    virtual bool sendText(std::string message) = 0;
    virtual bool sendBinary(std::string message) = 0;
    virtual bool ping(std::string payload) = 0;
    // Closes the socket without a closing handshake.
    virtual void closeAbruptly() = 0;
};

class WsTestServer {
public:
    struct Options {
        std::optional<CertifiedKey> tls;  // wss with this certificate
        bool answerHandshake = true;      // false: accept TCP, then stay silent
        bool readAutomatically = true;    // false: the test calls startReading
    };

    WsTestServer();
    explicit WsTestServer(Options options);
    ~WsTestServer();
    WsTestServer(const WsTestServer&) = delete;
    WsTestServer& operator=(const WsTestServer&) = delete;

    std::uint16_t port() const;
    // "ws://127.0.0.1:<port><path>" (wss with TLS), or with another host name.
    std::string url(std::string_view path = "/ws/agent", std::string_view host = "127.0.0.1") const;

    // The next connection whose upgrade succeeded; null after `limit`.
    std::shared_ptr<WsTestPeer> accept(std::chrono::milliseconds limit = 10s);
    // Waits until `n` TCP connections were accepted in all.
    bool waitTcpConnections(std::size_t n, std::chrono::milliseconds limit = 10s);

    struct State;

private:
    std::shared_ptr<State> state_;
};

// An HTTP proxy on 127.0.0.1 that handles CONNECT only: it records the
// request, then pipes bytes to the upstream port on 127.0.0.1, whatever
// host the request names.
class TestConnectProxy {
public:
    // `status` other than 200 refuses every tunnel with that status.
    explicit TestConnectProxy(std::uint16_t upstreamPort, unsigned status = 200);
    ~TestConnectProxy();
    TestConnectProxy(const TestConnectProxy&) = delete;
    TestConnectProxy& operator=(const TestConnectProxy&) = delete;

    std::uint16_t port() const;
    std::string url() const;  // "http://127.0.0.1:<port>"

    struct Request {
        std::string method;
        std::string target;
        std::optional<std::string> authorization;
    };
    // Requests received so far.
    std::vector<Request> requests() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace orlo::test
