#include "ws_test_server.hpp"

#include <array>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace orlo::test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using net::ip::tcp;
using boost::system::error_code;

namespace {

// Opens the acceptor on 127.0.0.1 with a port the system picks; gives the port.
std::uint16_t listenOnLoopback(tcp::acceptor& acceptor) {
    tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
    acceptor.open(endpoint.protocol());
    acceptor.bind(endpoint);
    acceptor.listen();
    return acceptor.local_endpoint().port();
}

// An io_context with the one thread that runs it.
class IoThread {
public:
    IoThread() : work_(ioc_.get_executor()), thread_([this] { ioc_.run(); }) {}
    ~IoThread() { stop(); }
    void stop() {
        if (!thread_.joinable()) return;
        work_.reset();
        ioc_.stop();
        thread_.join();
    }
    net::io_context& ioc() { return ioc_; }

    // Runs `fn` on the io thread and waits for its result.
    template <class F>
    auto call(F fn) {
        std::packaged_task<decltype(fn())()> task(std::move(fn));
        auto result = task.get_future();
        net::post(ioc_, [&task] { task(); });
        return result.get();
    }

private:
    net::io_context ioc_{1};
    net::executor_work_guard<net::io_context::executor_type> work_;
    std::thread thread_;
};

// A queue filled on the io thread and drained by the test thread.
template <class T>
class Mailbox {
public:
    void push(T v) {
        {
            std::lock_guard lock(mu_);
            items_.push_back(std::move(v));
        }
        cv_.notify_all();
    }
    void end() {
        {
            std::lock_guard lock(mu_);
            ended_ = true;
        }
        cv_.notify_all();
    }
    std::optional<T> pop(std::chrono::milliseconds limit) {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, limit, [&] { return !items_.empty() || ended_; });
        if (items_.empty()) return std::nullopt;
        T v = std::move(items_.front());
        items_.pop_front();
        return v;
    }
    bool waitEnded(std::chrono::milliseconds limit) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, limit, [&] { return ended_; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<T> items_;
    bool ended_ = false;
};

template <class Ws>
class Peer final : public WsTestPeer, public std::enable_shared_from_this<Peer<Ws>> {
public:
    template <class... Args>
    explicit Peer(IoThread& io, Args&&... args) : io_(io), ws_(std::forward<Args>(args)...) {}

    Ws& ws() { return ws_; }
    UpgradeRequest& mutableRequest() { return request_; }
    const UpgradeRequest& request() const override { return request_; }

    void installCallbacks() {
        std::weak_ptr<Peer> weak = this->shared_from_this();
        ws_.control_callback([weak](websocket::frame_type kind, beast::string_view payload) {
            if (auto self = weak.lock(); self && kind == websocket::frame_type::pong) {
                self->pongs_.push(std::string(payload));
            }
        });
    }

    void startReading() override {
        net::post(io_.ioc(), [self = this->shared_from_this()] { self->readLoop(); });
    }

    std::optional<std::string> nextMessage(std::chrono::milliseconds limit) override { return messages_.pop(limit); }
    std::optional<std::string> nextPong(std::chrono::milliseconds limit) override { return pongs_.pop(limit); }
    bool waitEnded(std::chrono::milliseconds limit) override { return messages_.waitEnded(limit); }

    bool sendText(std::string message) override { return write(std::move(message), true); }
    bool sendBinary(std::string message) override { return write(std::move(message), false); }

    bool ping(std::string payload) override {
        auto done = std::make_shared<std::promise<bool>>();
        auto result = done->get_future();
        net::post(io_.ioc(), [self = this->shared_from_this(), payload = std::move(payload), done] {
            self->pingPayload_.assign(payload.data(), payload.size());
            self->ws_.async_ping(self->pingPayload_, [done](error_code ec) { done->set_value(!ec); });
        });
        return result.wait_for(10s) == std::future_status::ready && result.get();
    }

    void closeAbruptly() override {
        net::post(io_.ioc(), [self = this->shared_from_this()] { self->closeNow(); });
    }

    // On the io thread.
    void closeNow() {
        error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

private:
    void readLoop() {
        ws_.async_read(buffer_, [self = this->shared_from_this()](error_code ec, std::size_t) {
            if (ec) {
                self->messages_.end();
                self->pongs_.end();
                return;
            }
            self->messages_.push(beast::buffers_to_string(self->buffer_.data()));
            self->buffer_.consume(self->buffer_.size());
            self->readLoop();
        });
    }

    bool write(std::string message, bool text) {
        auto done = std::make_shared<std::promise<bool>>();
        auto result = done->get_future();
        net::post(io_.ioc(), [self = this->shared_from_this(), text, done,
                              data = std::make_shared<std::string>(std::move(message))] {
            self->ws_.text(text);
            self->ws_.async_write(net::buffer(*data), [done, data](error_code ec, std::size_t) { done->set_value(!ec); });
        });
        return result.wait_for(10s) == std::future_status::ready && result.get();
    }

    IoThread& io_;
    Ws ws_;
    UpgradeRequest request_;
    beast::flat_buffer buffer_;
    websocket::ping_data pingPayload_;
    Mailbox<std::string> messages_;
    Mailbox<std::string> pongs_;
};

using PlainPeer = Peer<websocket::stream<beast::tcp_stream>>;
using TlsPeer = Peer<websocket::stream<beast::ssl_stream<beast::tcp_stream>>>;

std::optional<std::string> field(const http::request<http::string_body>& req, http::field f) {
    auto it = req.find(f);
    if (it == req.end()) return std::nullopt;
    return std::string(it->value());
}

}  // namespace

struct WsTestServer::State {
    Options options;
    std::optional<net::ssl::context> tls;
    IoThread io;
    tcp::acceptor acceptor{io.ioc()};
    std::uint16_t port = 0;

    std::mutex mu;
    std::condition_variable changed;
    std::size_t tcpConnections = 0;
    std::deque<std::shared_ptr<WsTestPeer>> ready;
    std::vector<std::function<void()>> closers;  // of every connection, run when the server ends
    std::vector<std::shared_ptr<tcp::socket>> silent;

    void acceptLoop() {
        acceptor.async_accept([self = this](error_code ec, tcp::socket socket) {
            if (ec) return;
            {
                std::lock_guard lock(self->mu);
                ++self->tcpConnections;
            }
            self->changed.notify_all();
            if (!self->options.answerHandshake) {
                self->silent.push_back(std::make_shared<tcp::socket>(std::move(socket)));
            } else if (self->tls) {
                auto peer = std::make_shared<TlsPeer>(self->io, std::move(socket), *self->tls);
                self->closers.push_back([peer] { peer->closeNow(); });
                peer->ws().next_layer().async_handshake(net::ssl::stream_base::server, [self, peer](error_code ec) {
                    if (!ec) self->upgrade(peer);
                });
            } else {
                auto peer = std::make_shared<PlainPeer>(self->io, std::move(socket));
                self->closers.push_back([peer] { peer->closeNow(); });
                self->upgrade(peer);
            }
            self->acceptLoop();
        });
    }

    template <class P>
    void upgrade(std::shared_ptr<P> peer) {
        auto buffer = std::make_shared<beast::flat_buffer>();
        auto req = std::make_shared<http::request<http::string_body>>();
        http::async_read(peer->ws().next_layer(), *buffer, *req,
                         [self = this, peer, buffer, req](error_code ec, std::size_t) {
                             if (ec) return;
                             UpgradeRequest& r = peer->mutableRequest();
                             r.target = std::string(req->target());
                             r.host = field(*req, http::field::host).value_or("");
                             r.userAgent = field(*req, http::field::user_agent);
                             r.protocol = field(*req, http::field::sec_websocket_protocol);
                             r.extensions = field(*req, http::field::sec_websocket_extensions);
                             peer->ws().async_accept(*req, [self, peer](error_code ec) {
                                 if (ec) return;
                                 peer->installCallbacks();
                                 if (self->options.readAutomatically) peer->startReading();
                                 {
                                     std::lock_guard lock(self->mu);
                                     self->ready.push_back(peer);
                                 }
                                 self->changed.notify_all();
                             });
                         });
    }
};

WsTestServer::WsTestServer() : WsTestServer(Options{}) {}

WsTestServer::WsTestServer(Options options) : state_(std::make_shared<State>()) {
    state_->options = std::move(options);
    if (state_->options.tls) {
        auto& tls = state_->tls.emplace(net::ssl::context::tls_server);
        tls.use_certificate_chain(net::buffer(state_->options.tls->certPem));
        tls.use_private_key(net::buffer(state_->options.tls->keyPem), net::ssl::context::pem);
    }
    state_->io.call([s = state_.get()] {
        s->port = listenOnLoopback(s->acceptor);
        s->acceptLoop();
    });
}

WsTestServer::~WsTestServer() {
    state_->io.call([s = state_.get()] {
        error_code ignored;
        s->acceptor.close(ignored);
        for (auto& sock : s->silent) sock->close(ignored);
        for (auto& close : s->closers) close();
    });
    state_->io.stop();
}

std::uint16_t WsTestServer::port() const { return state_->port; }

std::string WsTestServer::url(std::string_view path, std::string_view host) const {
    return std::string(state_->tls ? "wss://" : "ws://") + std::string(host) + ":" + std::to_string(port()) +
           std::string(path);
}

std::shared_ptr<WsTestPeer> WsTestServer::accept(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mu);
    if (!state_->changed.wait_for(lock, limit, [&] { return !state_->ready.empty(); })) return nullptr;
    auto peer = state_->ready.front();
    state_->ready.pop_front();
    return peer;
}

bool WsTestServer::waitTcpConnections(std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mu);
    return state_->changed.wait_for(lock, limit, [&] { return state_->tcpConnections >= n; });
}

struct TestConnectProxy::State {
    std::uint16_t upstreamPort = 0;
    unsigned status = 200;
    IoThread io;
    tcp::acceptor acceptor{io.ioc()};
    std::uint16_t port = 0;

    mutable std::mutex mu;
    std::vector<Request> requests;

    struct Tunnel {
        tcp::socket client;
        tcp::socket upstream;
        beast::flat_buffer buffer;
        http::request_parser<http::empty_body> parser;
        std::string answer;
        explicit Tunnel(tcp::socket s) : client(std::move(s)), upstream(client.get_executor()) {}
    };

    void acceptLoop() {
        acceptor.async_accept([self = this](error_code ec, tcp::socket socket) {
            if (ec) return;
            self->serve(std::make_shared<Tunnel>(std::move(socket)));
            self->acceptLoop();
        });
    }

    void serve(std::shared_ptr<Tunnel> t) {
        closers.push_back([t] {
            error_code ignored;
            t->client.close(ignored);
            t->upstream.close(ignored);
        });
        t->parser.skip(true);
        http::async_read_header(t->client, t->buffer, t->parser, [self = this, t](error_code ec, std::size_t) {
            if (ec) return;
            auto& req = t->parser.get();
            Request r{std::string(req.method_string()), std::string(req.target()), std::nullopt};
            if (auto it = req.find(http::field::proxy_authorization); it != req.end()) {
                r.authorization = std::string(it->value());
            }
            {
                std::lock_guard lock(self->mu);
                self->requests.push_back(std::move(r));
            }
            if (req.method() != http::verb::connect || self->status != 200) {
                t->answer = "HTTP/1.1 " + std::to_string(self->status) + " Refused\r\nContent-Length: 0\r\n\r\n";
                net::async_write(t->client, net::buffer(t->answer), [t](error_code, std::size_t) {
                    error_code ignored;
                    t->client.close(ignored);
                });
                return;
            }
            tcp::endpoint upstream(net::ip::make_address("127.0.0.1"), self->upstreamPort);
            t->upstream.async_connect(upstream, [t](error_code ec) {
                if (ec) {
                    error_code ignored;
                    t->client.close(ignored);
                    return;
                }
                t->answer = "HTTP/1.1 200 Connection established\r\n\r\n";
                net::async_write(t->client, net::buffer(t->answer), [t](error_code ec, std::size_t) {
                    if (ec) return;
                    pipe(t, t->client, t->upstream, std::make_shared<std::array<char, 16384>>());
                    pipe(t, t->upstream, t->client, std::make_shared<std::array<char, 16384>>());
                });
            });
        });
    }

    static void pipe(std::shared_ptr<Tunnel> t, tcp::socket& from, tcp::socket& to,
                     std::shared_ptr<std::array<char, 16384>> buf) {
        from.async_read_some(net::buffer(*buf), [t, &from, &to, buf](error_code ec, std::size_t n) {
            if (ec) {
                error_code ignored;
                to.shutdown(tcp::socket::shutdown_send, ignored);
                return;
            }
            net::async_write(to, net::buffer(buf->data(), n), [t, &from, &to, buf](error_code ec, std::size_t) {
                if (ec) {
                    error_code ignored;
                    from.close(ignored);
                    return;
                }
                pipe(t, from, to, buf);
            });
        });
    }

    std::vector<std::function<void()>> closers;
};

TestConnectProxy::TestConnectProxy(std::uint16_t upstreamPort, unsigned status) : state_(std::make_shared<State>()) {
    state_->upstreamPort = upstreamPort;
    state_->status = status;
    state_->io.call([s = state_.get()] {
        s->port = listenOnLoopback(s->acceptor);
        s->acceptLoop();
    });
}

TestConnectProxy::~TestConnectProxy() {
    state_->io.call([s = state_.get()] {
        error_code ignored;
        s->acceptor.close(ignored);
        for (auto& close : s->closers) close();
    });
    state_->io.stop();
}

std::uint16_t TestConnectProxy::port() const { return state_->port; }

std::string TestConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(port()); }

std::vector<TestConnectProxy::Request> TestConnectProxy::requests() const {
    std::lock_guard lock(state_->mu);
    return state_->requests;
}

}  // namespace orlo::test
