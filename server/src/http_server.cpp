#include "http_server.hpp"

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
#include "ws_peer_impl.hpp"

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
        : ioc(io), tls(t), app(a), limits(l), acceptor(io), retry(io) {}

    net::io_context& ioc;
    net::ssl::context* tls;
    HttpApp& app;
    HttpLimits limits;
    tcp::acceptor acceptor;
    net::steady_timer retry;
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
    template <class Stream>
    void serve(Stream&& stream, std::string remote, bool isTls);
};

namespace {

template <class Stream>
class HttpConnection final : public Abortable, public std::enable_shared_from_this<HttpConnection<Stream>> {
public:
    static constexpr bool isTls = std::is_same_v<Stream, TlsStream>;

    HttpConnection(std::shared_ptr<HttpServer::State> server, Stream&& stream, std::string remote)
        : server_(std::move(server)), stream_(std::move(stream)), remote_(std::move(remote)) {}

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
        beast::get_lowest_layer(stream_).expires_after(requestTime);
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
            auto peer = std::make_shared<WsPeerImpl<Stream>>(server_->nextId++, remote_, std::move(stream_),
                                                             WsLimits{.pingInterval = server_->limits.pingInterval});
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
    bool upgraded_ = false;
    std::array<char, 4096> drainBuffer_;
};

}  // namespace

template <class Stream>
void HttpServer::State::serve(Stream&& stream, std::string remote, bool) {
    auto conn = std::make_shared<HttpConnection<Stream>>(shared_from_this(), std::move(stream), std::move(remote));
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
        if (self->tls) {
            self->serve(TlsStream(beast::tcp_stream(std::move(socket)), *self->tls), std::move(remote), true);
        } else {
            self->serve(PlainStream(std::move(socket)), std::move(remote), false);
        }
        self->acceptLoop();
    });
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
