#include "host_server.hpp"

#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "static_files.hpp"

namespace orlo::e2e {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using net::ip::tcp;
using boost::system::error_code;

// Anything the listener has handed a socket to; closed when the host stops.
class Closable {
public:
    virtual ~Closable() = default;
    virtual void closeSocket() = 0;
};

struct HostServer::State {
    std::filesystem::path root;
    SocketFactory onSocket;
    net::io_context ioc{1};
    net::executor_work_guard<net::io_context::executor_type> work{ioc.get_executor()};
    tcp::acceptor acceptor{ioc};
    std::thread thread;

    std::mutex mu;
    bool stopped = false;  // guarded by mu: no more posts once set

    std::vector<std::weak_ptr<Closable>> open;  // I/O thread only

    // Runs `fn` on the I/O thread unless the host has stopped.
    template <class F>
    void post(F fn) {
        std::lock_guard lock(mu);
        if (!stopped) net::post(ioc, std::move(fn));
    }

    void track(const std::shared_ptr<Closable>& c) {
        std::erase_if(open, [](const auto& w) { return w.expired(); });
        open.push_back(c);
    }

    void acceptLoop();
};

namespace {

class WsPeer final : public PageSocket, public Closable, public std::enable_shared_from_this<WsPeer> {
public:
    WsPeer(HostServer::State& state, tcp::socket socket) : state_(state), ws_(std::move(socket)) {}

    void start(http::request<http::string_body> req) {
        ws_.read_message_max(64u << 20);
        auto self = shared_from_this();
        auto request = std::make_shared<http::request<http::string_body>>(std::move(req));
        ws_.async_accept(*request, [self, request](error_code ec) {
            if (ec) return;
            self->handler_ = self->state_.onSocket(self);
            self->readLoop();
        });
    }

    void send(std::string text) override { queue(std::move(text), true); }
    void sendBinary(std::string bytes) override { queue(std::move(bytes), false); }

    void closeSocket() override {
        error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

private:
    struct Outgoing {
        std::string data;
        bool text;
    };

    void queue(std::string data, bool text) {
        state_.post([self = shared_from_this(), data = std::move(data), text]() mutable {
            if (self->ended_) return;
            self->queue_.push_back({std::move(data), text});
            if (self->queue_.size() == 1) self->writeNext();
        });
    }

    void readLoop() {
        ws_.async_read(buffer_, [self = shared_from_this()](error_code ec, std::size_t) {
            if (ec) {
                self->end();
                return;
            }
            const std::string text = beast::buffers_to_string(self->buffer_.data());
            self->buffer_.consume(self->buffer_.size());
            if (self->handler_) self->handler_->onMessage(text);
            self->readLoop();
        });
    }

    void writeNext() {
        ws_.text(queue_.front().text);
        ws_.async_write(net::buffer(queue_.front().data), [self = shared_from_this()](error_code ec, std::size_t) {
            if (ec) {
                self->end();
                return;
            }
            self->queue_.pop_front();
            if (!self->queue_.empty()) self->writeNext();
        });
    }

    void end() {
        if (ended_) return;
        ended_ = true;
        queue_.clear();
        closeSocket();
        // The handler may hold this socket; let go of it to break the cycle.
        if (auto h = std::move(handler_)) h->onClosed();
    }

    HostServer::State& state_;
    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buffer_;
    std::deque<Outgoing> queue_;  // front is being written
    std::shared_ptr<SocketHandler> handler_;
    bool ended_ = false;
};

class HttpConn final : public Closable, public std::enable_shared_from_this<HttpConn> {
public:
    HttpConn(HostServer::State& state, tcp::socket socket) : state_(state), stream_(std::move(socket)) {}

    void read() {
        request_ = {};
        http::async_read(stream_, buffer_, request_, [self = shared_from_this()](error_code ec, std::size_t) {
            if (!ec) self->handle();
        });
    }

    void closeSocket() override {
        error_code ignored;
        stream_.socket().close(ignored);
    }

private:
    void handle() {
        const std::string target(request_.target());
        if (websocket::is_upgrade(request_)) {
            if (target == "/ws" || target.starts_with("/ws?")) {
                auto peer = std::make_shared<WsPeer>(state_, stream_.release_socket());
                state_.track(peer);
                peer->start(std::move(request_));
                return;
            }
            respond(http::status::not_found, "text/plain", "kein WebSocket hier\n");
            return;
        }
        if (request_.method() != http::verb::get && request_.method() != http::verb::head) {
            respond(http::status::method_not_allowed, "text/plain", "nur GET\n");
            return;
        }
        const auto file = resolveTarget(state_.root, target);
        if (!file) {
            respond(http::status::forbidden, "text/plain", "verboten\n");
            return;
        }
        std::error_code fsErr;
        std::ifstream in;
        if (std::filesystem::is_regular_file(*file, fsErr)) in.open(*file, std::ios::binary);
        if (!in) {
            respond(http::status::not_found, "text/plain", "nicht gefunden\n");
            return;
        }
        std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        respond(http::status::ok, contentType(*file), std::move(body));
    }

    void respond(http::status status, const std::string& type, std::string body) {
        auto res = std::make_shared<http::response<http::string_body>>(status, request_.version());
        res->set(http::field::content_type, type);
        res->set(http::field::cache_control, "no-store");
        res->keep_alive(request_.keep_alive());
        const bool head = request_.method() == http::verb::head;
        res->body() = std::move(body);
        res->prepare_payload();
        if (head) res->body().clear();
        http::async_write(stream_, *res, [self = shared_from_this(), res](error_code ec, std::size_t) {
            if (ec || !res->keep_alive()) {
                self->closeSocket();
                return;
            }
            self->read();
        });
    }

    HostServer::State& state_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    http::request<http::string_body> request_;
};

}  // namespace

void HostServer::State::acceptLoop() {
    acceptor.async_accept([this](error_code ec, tcp::socket socket) {
        if (ec) return;
        auto conn = std::make_shared<HttpConn>(*this, std::move(socket));
        track(conn);
        conn->read();
        acceptLoop();
    });
}

HostServer::HostServer(std::filesystem::path root, SocketFactory onSocket) : state_(std::make_unique<State>()) {
    state_->root = std::move(root);
    state_->onSocket = std::move(onSocket);
}

HostServer::~HostServer() { stop(); }

Result<std::uint16_t> HostServer::start() {
    error_code ec;
    const tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
    state_->acceptor.open(endpoint.protocol(), ec);
    if (!ec) state_->acceptor.bind(endpoint, ec);
    if (!ec) state_->acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return fail("Lauschen auf 127.0.0.1: " + ec.message());
    const std::uint16_t port = state_->acceptor.local_endpoint().port();
    state_->acceptLoop();
    state_->thread = std::thread([s = state_.get()] { s->ioc.run(); });
    return port;
}

void HostServer::stop() {
    {
        std::lock_guard lock(state_->mu);
        if (state_->stopped) return;
        // The last post: close everything; pending reads end with errors and
        // run their sockets' onClosed.
        net::post(state_->ioc, [s = state_.get()] {
            error_code ignored;
            s->acceptor.close(ignored);
            for (auto& w : s->open) {
                if (auto c = w.lock()) c->closeSocket();
            }
            s->open.clear();
        });
        state_->stopped = true;
    }
    state_->work.reset();
    if (state_->thread.joinable()) state_->thread.join();
}

}  // namespace orlo::e2e
