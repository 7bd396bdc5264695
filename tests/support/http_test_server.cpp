#include "http_test_server.hpp"

#include <cctype>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

namespace orlo::test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using net::ip::tcp;
using boost::system::error_code;

struct HttpTestServer::State {
    net::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    std::uint16_t port = 0;
    std::optional<net::ssl::context> tls;
    std::thread acceptThread;

    mutable std::mutex mu;
    mutable std::condition_variable changed;
    bool stopping = false;
    bool stalled = false;
    std::map<std::string, HttpTestResponse> routes;
    std::vector<HttpTestRequest> seen;
    std::vector<std::thread> connections;

    static std::string pathOf(std::string target) {
        if (auto scheme = target.find("://"); scheme != std::string::npos) {
            auto slash = target.find('/', scheme + 3);
            target = slash == std::string::npos ? "/" : target.substr(slash);
        }
        if (auto query = target.find('?'); query != std::string::npos) target.resize(query);
        return target;
    }

    void serve(tcp::socket socket) {
        error_code ec;
        if (tls) {
            net::ssl::stream<tcp::socket&> secure(socket, *tls);
            secure.handshake(net::ssl::stream_base::server, ec);
            if (!ec) answer(secure);
        } else {
            answer(socket);
        }
        socket.shutdown(tcp::socket::shutdown_both, ec);
        socket.close(ec);
    }

    template <class Stream>
    void answer(Stream& socket) {
        error_code ec;
        beast::flat_buffer buffer;
        http::request<http::string_body> req;
        http::read(socket, buffer, req, ec);
        if (ec) return;
        HttpTestRequest record{std::string(req.target()), {}};
        for (const auto& field : req) {
            std::string name(field.name_string());
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            record.headers.emplace_back(std::move(name), std::string(field.value()));
        }
        HttpTestResponse response{404, "nicht gefunden", {}, HttpTestResponse::End::complete};
        {
            std::lock_guard lock(mu);
            if (auto it = routes.find(pathOf(record.target)); it != routes.end()) response = it->second;
            seen.push_back(std::move(record));
        }

        http::response<http::empty_body> head{static_cast<http::status>(response.status), 11};
        for (const auto& [name, value] : response.headers) head.set(name, value);
        head.content_length(response.body.size());
        http::response_serializer<http::empty_body> serializer(head);
        http::write_header(socket, serializer, ec);
        if (ec) return;
        const std::size_t sent =
            response.end == HttpTestResponse::End::complete ? response.body.size() : response.body.size() / 2;
        net::write(socket, net::buffer(response.body.data(), sent), ec);
        if (response.end == HttpTestResponse::End::stall) {
            std::unique_lock lock(mu);
            stalled = true;
            changed.notify_all();
            changed.wait(lock, [this] { return stopping; });
        }
    }

    void acceptLoop() {
        for (;;) {
            error_code ec;
            tcp::socket socket(ioc);
            acceptor.accept(socket, ec);
            std::lock_guard lock(mu);
            if (stopping) return;
            if (ec) continue;
            connections.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
        }
    }
};

HttpTestServer::HttpTestServer(std::optional<CertifiedKey> tls) : state_(std::make_shared<State>()) {
    if (tls) {
        auto& context = state_->tls.emplace(net::ssl::context::tls_server);
        context.use_certificate_chain(net::buffer(tls->certPem));
        context.use_private_key(net::buffer(tls->keyPem), net::ssl::context::pem);
    }
    tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
    state_->acceptor.open(endpoint.protocol());
    state_->acceptor.bind(endpoint);
    state_->acceptor.listen();
    state_->port = state_->acceptor.local_endpoint().port();
    state_->acceptThread = std::thread([s = state_.get()] { s->acceptLoop(); });
}

HttpTestServer::~HttpTestServer() {
    {
        std::lock_guard lock(state_->mu);
        state_->stopping = true;
        state_->changed.notify_all();
    }
    // A connection of our own wakes the blocked accept.
    {
        error_code ec;
        net::io_context ioc;
        tcp::socket wake(ioc);
        wake.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), state_->port), ec);
    }
    state_->acceptThread.join();
    for (auto& t : state_->connections) t.join();
}

std::uint16_t HttpTestServer::port() const { return state_->port; }

std::string HttpTestServer::url(const std::string& path) const {
    return std::string(state_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(state_->port) + path;
}

void HttpTestServer::route(const std::string& path, HttpTestResponse response) {
    std::lock_guard lock(state_->mu);
    state_->routes[path] = std::move(response);
}

std::vector<HttpTestRequest> HttpTestServer::requests() const {
    std::lock_guard lock(state_->mu);
    return state_->seen;
}

std::size_t HttpTestServer::count(const std::string& path) const {
    std::lock_guard lock(state_->mu);
    std::size_t n = 0;
    for (const auto& r : state_->seen) n += State::pathOf(r.target) == path ? 1 : 0;
    return n;
}

bool HttpTestServer::waitStalled(std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mu);
    return state_->changed.wait_for(lock, limit, [this] { return state_->stalled; });
}

}  // namespace orlo::test
