#include "web/http_server.hpp"

#include <array>
#include <optional>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "base/format.hpp"
#include "base/log.hpp"
#include "web/ws_peer_impl.hpp"

namespace orlo::server {

namespace net = boost::asio;
namespace beast = boost::beast;
using net::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;

namespace {

// Limits of one request: headers, body (logins and the like are small) and
// the time the client has to send it.
constexpr std::uint32_t maxHeaderBytes = 16 * 1024;
constexpr std::uint64_t maxBodyBytes = 64 * 1024;
constexpr auto requestTime = 30s;
constexpr auto tlsHandshakeTime = 15s;
// A download of the agent takes longer than a page; the agent itself gives
// up after 300 seconds.
constexpr auto stringResponseTime = 30s;
constexpr auto fileResponseTime = 300s;

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

}  // namespace

struct HttpServer::State : std::enable_shared_from_this<State> {
    State(net::io_context& io, net::ssl::context* t, HttpApp& a, HttpLimits l)
        : ioc(io),
          tls(t),
          app(a),
          limits(l),
          acceptor(io),
          retry(io),
          counter(std::make_shared<ConnectionCounter>(l.caps)) {}

    net::io_context& ioc;
    net::ssl::context* tls;
    HttpApp& app;
    HttpLimits limits;
    tcp::acceptor acceptor;
    net::steady_timer retry;
    std::shared_ptr<ConnectionCounter> counter;
    // When a cap was last reported; refusals in between are only counted.
    std::chrono::steady_clock::time_point lastCapReport{};
    std::size_t unreportedRefusals = 0;
    bool stopped = false;
    std::uint64_t nextId = 1;
    std::vector<std::weak_ptr<Abortable>> live;

    void track(const std::shared_ptr<Abortable>& conn) {
        // Forget the ended ones now and then, so the list stays short.
        if (live.size() >= 64 && live.size() % 64 == 0) {
            std::erase_if(live, [](const std::weak_ptr<Abortable>& w) { return w.expired(); });
        }
        live.push_back(conn);
    }

    void acceptLoop();
    void reportRefusal(const std::string& remote, ConnectionCounter::Refusal why);
    template <class Stream>
    void serve(Stream&& stream, std::string remote, std::shared_ptr<void> slot);
};

namespace {

template <class Stream>
class HttpConnection final : public Abortable, public std::enable_shared_from_this<HttpConnection<Stream>> {
public:
    static constexpr bool isTls = std::is_same_v<Stream, TlsStream>;

    HttpConnection(std::shared_ptr<HttpServer::State> server, Stream&& stream, std::string remote,
                   std::shared_ptr<void> slot)
        : server_(std::move(server)), stream_(std::move(stream)), remote_(std::move(remote)), slot_(std::move(slot)) {}

    void start() {
        if constexpr (isTls) {
            beast::get_lowest_layer(stream_).expires_after(tlsHandshakeTime);
            stream_.async_handshake(net::ssl::stream_base::server,
                                    [self = this->shared_from_this()](error_code ec) {
                                        if (ec) {
                                            self->abort();
                                            return;
                                        }
                                        self->read();
                                    });
        } else {
            read();
        }
    }

    void abort() override {
        if (upgraded_) return;  // the stream belongs to the WebSocket peer now
        error_code ignored;
        beast::get_lowest_layer(stream_).socket().close(ignored);
    }

private:
    void read() {
        parser_.emplace();
        parser_->header_limit(maxHeaderBytes);
        parser_->body_limit(maxBodyBytes);
        // The first request must come soon; later ones on a kept-alive
        // connection get the usual time.
        beast::get_lowest_layer(stream_).expires_after(first_ ? server_->limits.greetingTime : requestTime);
        first_ = false;
        http::async_read(stream_, buffer_, *parser_,
                         [self = this->shared_from_this()](error_code ec, std::size_t) { self->onRead(ec); });
    }

    void onRead(error_code ec) {
        if (ec) {
            if (ec == http::error::body_limit || ec == http::error::header_limit) {
                StringResponse res{http::status::payload_too_large, 11};
                res.set(http::field::content_type, "text/plain; charset=utf-8");
                res.body() = "Anfrage zu groß\n";
                res.keep_alive(false);
                res.prepare_payload();
                respond(std::move(res), false);
                return;
            }
            finish();
            return;
        }
        auto req = std::make_shared<Request>(parser_->release());
        const RequestInfo info{remote_, isTls};
        if (boost::beast::websocket::is_upgrade(*req)) {
            Upgrade up = server_->app.upgrade(*req, info);
            if (up.refusal) {
                respond(std::move(*up.refusal), false);
                return;
            }
            upgraded_ = true;
            const WsLimits limits{.pingInterval = server_->limits.pingInterval,
                                  .greetingTime = server_->limits.greetingTime};
            auto peer = std::make_shared<WsPeerImpl<Stream>>(server_->nextId++, remote_, std::move(stream_), limits,
                                                             std::move(slot_));
            server_->track(peer);
            peer->accept(std::move(req), std::move(up.attach));
            return;
        }
        const bool keepAlive = req->keep_alive();
        server_->app.handle(std::move(*req), info, [self = this->shared_from_this(), keepAlive](Response res) {
            self->respond(std::move(res), keepAlive);
        });
    }

    void respond(Response res, bool keepAlive) {
        auto held = std::make_shared<Response>(std::move(res));
        std::visit(
            [&](auto& r) {
                r.keep_alive(keepAlive && r.keep_alive());
                const bool again = r.keep_alive();
                const bool isFile = std::is_same_v<std::decay_t<decltype(r)>, FileResponse>;
                beast::get_lowest_layer(stream_).expires_after(isFile ? fileResponseTime : stringResponseTime);
                http::async_write(stream_, r, [self = this->shared_from_this(), held, again](error_code ec, std::size_t) {
                    if (ec || !again) {
                        self->finish();
                        return;
                    }
                    self->read();
                });
            },
            *held);
    }

    // Ends the connection politely: TLS close_notify, then the socket.
    void finish() {
        if constexpr (isTls) {
            beast::get_lowest_layer(stream_).expires_after(5s);
            stream_.async_shutdown([self = this->shared_from_this()](error_code) { self->abort(); });
        } else {
            // Half-close, then read what the client still sends until it
            // closes too: closing with unread data would reset the
            // connection and could destroy our last response in transit.
            error_code ignored;
            stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
            stream_.expires_after(2s);
            drain();
        }
    }

    void drain() {
        stream_.async_read_some(net::buffer(drainBuffer_), [self = this->shared_from_this()](error_code ec, std::size_t) {
            if (ec) {
                self->abort();
                return;
            }
            self->drain();
        });
    }

    std::shared_ptr<HttpServer::State> server_;
    Stream stream_;
    std::string remote_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::shared_ptr<void> slot_;
    bool upgraded_ = false;
    bool first_ = true;
    std::array<char, 4096> drainBuffer_;
};

}  // namespace

template <class Stream>
void HttpServer::State::serve(Stream&& stream, std::string remote, std::shared_ptr<void> slot) {
    auto conn = std::make_shared<HttpConnection<Stream>>(shared_from_this(), std::move(stream), std::move(remote),
                                                         std::move(slot));
    track(conn);
    conn->start();
}

void HttpServer::State::acceptLoop() {
    acceptor.async_accept([self = shared_from_this()](error_code ec, tcp::socket socket) {
        if (self->stopped) return;
        if (ec) {
            // Out of file descriptors and the like: try again shortly rather
            // than spin.
            self->retry.expires_after(100ms);
            self->retry.async_wait([self](error_code e) {
                if (!e && !self->stopped) self->acceptLoop();
            });
            return;
        }
        error_code peerError;
        const auto endpoint = socket.remote_endpoint(peerError);
        std::string remote = peerError ? std::string("?") : endpoint.address().to_string();
        ConnectionCounter::Refusal why{};
        auto slot = self->counter->admit(remote, why);
        // Signalling is many small messages: each goes out at once rather
        // than waiting for the peer to acknowledge the one before.
        error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        if (!slot) {
            self->reportRefusal(remote, why);
            socket.close(ignored);
        } else if (self->tls) {
            self->serve(TlsStream(beast::tcp_stream(std::move(socket)), *self->tls), std::move(remote), std::move(slot));
        } else {
            self->serve(PlainStream(std::move(socket)), std::move(remote), std::move(slot));
        }
        self->acceptLoop();
    });
}

void HttpServer::State::reportRefusal(const std::string& remote, ConnectionCounter::Refusal why) {
    // One line every few seconds at most: a flood of connections must not
    // become a flood of log lines.
    const auto now = std::chrono::steady_clock::now();
    if (now - lastCapReport < 10s) {
        ++unreportedRefusals;
        return;
    }
    lastCapReport = now;
    const std::size_t more = std::exchange(unreportedRefusals, 0);
    if (why == ConnectionCounter::Refusal::Total) {
        logf("Verbindung von %s abgewiesen: Höchstzahl von %d Verbindungen erreicht (--max-connections); "
             "%d weitere abgewiesen seit der letzten Meldung",
             remote, counter->caps().total, more);
    } else {
        logf("Verbindung von %s abgewiesen: Höchstzahl von %d Verbindungen je Adresse erreicht "
             "(--max-connections-per-address); %d weitere abgewiesen seit der letzten Meldung",
             remote, counter->caps().perAddress, more);
    }
}

HttpServer::HttpServer(net::io_context& ioc, net::ssl::context* tls, HttpApp& app, HttpLimits limits)
    : state_(std::make_shared<State>(ioc, tls, app, limits)) {}

HttpServer::~HttpServer() = default;

Result<std::uint16_t> HttpServer::listen(const std::string& host, std::uint16_t port) {
    error_code ec;
    const auto address = net::ip::make_address(host, ec);
    if (ec) return fail(format("Adresse %q: %s", host, ec.message()));
    const tcp::endpoint endpoint(address, port);
    auto& acceptor = state_->acceptor;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return fail(format("Lauschen auf %s:%d: %s", host, port, ec.message()));
    const std::uint16_t bound = acceptor.local_endpoint(ec).port();
    state_->acceptLoop();
    return bound;
}

void HttpServer::stop() {
    state_->stopped = true;
    error_code ignored;
    state_->acceptor.close(ignored);
    state_->retry.cancel();
    for (auto& weak : state_->live) {
        if (auto conn = weak.lock()) conn->abort();
    }
    state_->live.clear();
}

}  // namespace orlo::server
