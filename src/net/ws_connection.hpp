// The Beast machinery behind WsConnection; included by its two .cpp files only.
//
// Each connection owns an io_context and the one thread that runs it, so that
// every operation on the stream happens on that thread. The public calls post
// their work there and block on a condition variable until it completes;
// close() and all deadlines only post a close, which ends whatever is pending.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "net/proxy.hpp"
#include "net/websocket.hpp"
#include "net/ws_url.hpp"

namespace orlo::net::detail {

class WsConnectionImpl;

// A Beast rate policy that limits nothing: it only reports every finished
// socket write, which tells the connection that a queued pong went out.
class WriteObserver {
public:
    explicit WriteObserver(WsConnectionImpl* owner) : owner_(owner) {}

private:
    friend class boost::beast::rate_policy_access;
    std::size_t available_read_bytes() const noexcept { return std::numeric_limits<std::size_t>::max(); }
    std::size_t available_write_bytes() const noexcept { return std::numeric_limits<std::size_t>::max(); }
    void transfer_read_bytes(std::size_t) const noexcept {}
    void transfer_write_bytes(std::size_t) const noexcept;
    void on_timer() const noexcept {}

    WsConnectionImpl* owner_;
};

using TcpStream = boost::beast::basic_stream<boost::asio::ip::tcp, boost::asio::any_io_executor, WriteObserver>;
using PlainWs = boost::beast::websocket::stream<TcpStream>;
using TlsWs = boost::beast::websocket::stream<boost::beast::ssl_stream<TcpStream>>;

class WsConnectionImpl final : public WsConnection {
public:
    explicit WsConnectionImpl(Clock& clock);
    ~WsConnectionImpl() override;

    // Sets up the stream (with TLS for wss) and starts the connection's thread.
    Status prepare(const ServerAddress& address, const std::string& extraCaFile);
    // TLS settings and verification for wss; defined in ws_dial.cpp.
    Status prepareTls(const ServerAddress& address, const std::string& extraCaFile);
    // Runs the opening handshake; defined in ws_dial.cpp.
    Status dial(const Context& ctx, const ServerAddress& address, const std::optional<ProxyServer>& proxy,
                const DialOptions& options);

    Result<std::string> read() override;
    Status writeText(std::string_view message, TimePoint deadline) override;
    void setReadDeadline(TimePoint deadline) override;
    void onPing(std::function<void(std::string_view payload)> handler) override;
    void close() override;

private:
    friend class WriteObserver;

    template <class F>
    void withWs(F&& f) {
        if (secure_) {
            f(*secure_);
        } else {
            f(*plain_);
        }
    }
    TcpStream& tcp();

    // On the connection's thread only.
    void closeOnIo();
    void startRead();
    void startWrite(std::uint64_t generation);
    void pingArrived(std::string_view payload);
    void socketWritten();
    void abortDial(Error reason);
    boost::asio::awaitable<Status> handshake(ServerAddress address, std::optional<ProxyServer> proxy,
                                             std::string userAgent);
    template <class Ws>
    boost::asio::awaitable<Status> upgrade(Ws& ws, const ServerAddress& address, const std::string& userAgent);
    Error tlsError(const boost::system::error_code& ec);
    Error readError(const boost::system::error_code& ec);
    void post(std::function<void()> fn);

    Clock& clock_;
    boost::asio::io_context ioc_{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::optional<boost::asio::ssl::context> tls_;
    std::optional<PlainWs> plain_;
    std::optional<TlsWs> secure_;
    std::thread thread_;

    // Owned by the connection's thread.
    std::optional<boost::asio::ip::tcp::resolver> resolver_;
    std::optional<Error> dialAbort_;
    bool dialDone_ = false;
    bool closed_ = false;
    bool messageWriting_ = false;
    std::uint64_t pingsSeen_ = 0;
    std::uint64_t pongsWritten_ = 0;
    std::uint64_t writeGeneration_ = 0;
    boost::beast::flat_buffer readBuffer_;
    std::string writeBuffer_;

    // Shared between the callers' threads, the clock's thread and the
    // connection's thread.
    std::mutex mu_;
    std::condition_variable changed_;
    bool readDone_ = false;
    boost::system::error_code readEc_;
    bool writeDone_ = false;
    boost::system::error_code writeEc_;
    bool readTimedOut_ = false;
    bool pongTimedOut_ = false;
    bool writeTimedOut_ = false;
    bool closedByCaller_ = false;
    std::deque<std::string> pings_;
    std::function<void(std::string_view)> pingHandler_;
    Timer readDeadline_;
    Timer pongDeadline_;

    std::mutex writeMu_;  // one writeText at a time; guards writeCount_
    std::uint64_t writeCount_ = 0;
};

}  // namespace orlo::net::detail
