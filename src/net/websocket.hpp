// WebSocket client connections. The agent's signalling runs over one of these;
// the implementation (Beast over TCP, TLS and HTTP proxies) stays behind this
// header so that users don't compile Asio.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/error.hpp"

namespace orlo::net {

// One open WebSocket connection.
//
// Threads: one thread reads, any thread may write (concurrent writeText calls
// run one after another; callers that need an order hold their own lock), and
// close() may be called from any thread at any time, also while a read or a
// write is blocked, which it then ends with an error.
class WsConnection {
public:
    virtual ~WsConnection() = default;

    // Blocks until the next whole message (text or binary) arrives. Fails when
    // the connection fails or closes, or the read deadline passes.
    virtual Result<std::string> read() = 0;

    // Writes one text message; fails when it is not written by `deadline`,
    // which also closes the connection (half a frame cannot be taken back).
    virtual Status writeText(std::string_view message, TimePoint deadline) = 0;

    // The read fails with a time-out once `deadline` (on the connection's
    // clock) passes, and the connection is closed with it (a WebSocket read
    // cannot be resumed). TimePoint{} removes the deadline. Callable from any
    // thread, also while a read is blocked, and from the ping handler.
    virtual void setReadDeadline(TimePoint deadline) = 0;

    // Called on the thread blocked in read() for every ping, after the
    // connection has queued the pong with the same payload (written within 5
    // seconds, or the read fails). Set before the first read.
    virtual void onPing(std::function<void(std::string_view payload)> handler) = 0;

    // Closes at once without a closing handshake; idempotent.
    virtual void close() = 0;
};

struct DialOptions {
    // Sent as the User-Agent header of the upgrade request.
    std::string userAgent;
    // The whole opening: resolve, connect, proxy, TLS and upgrade.
    Duration handshakeTimeout = std::chrono::seconds(15);
    // Clock of the handshake limit and of read and write deadlines.
    Clock* clock = &systemClock();
    // PEM file of extra trusted certificates (tests trust their own CA);
    // the system's trusted roots are always used.
    std::string extraCaFile;
};

// Opens a connection to a ws:// or wss:// address, through the proxy that
// the environment names (HTTPS_PROXY, HTTP_PROXY, NO_PROXY). Cancelling `ctx`
// abandons the attempt at once.
Result<std::unique_ptr<WsConnection>> dialWebSocket(const Context& ctx, const std::string& url,
                                                     const DialOptions& options);

}  // namespace orlo::net
