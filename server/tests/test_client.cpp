#include "test_client.hpp"

#include <sys/socket.h>
#include <sys/time.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace orlo::server::test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using net::ip::tcp;
using boost::system::error_code;

namespace {

tcp::endpoint loopback(std::uint16_t port) { return tcp::endpoint(net::ip::make_address("127.0.0.1"), port); }

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string HttpResult::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (sameName(k, name)) return v;
    }
    return {};
}

HttpResult httpRequest(std::uint16_t port, const std::string& method, const std::string& target,
                       const Headers& headers, const std::string& body) {
    net::io_context ioc;
    tcp::socket socket(ioc);
    error_code ec;
    socket.connect(loopback(port), ec);
    if (ec) return {};
    http::request<http::string_body> req{http::string_to_verb(method), target, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    for (const auto& [k, v] : headers) req.set(k, v);
    req.body() = body;
    req.prepare_payload();
    http::write(socket, req, ec);
    if (ec) return {};
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    http::read(socket, buffer, parser, ec);
    if (ec) return {};
    auto& res = parser.get();
    HttpResult out;
    out.status = res.result_int();
    for (const auto& field : res) out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    out.body = res.body();
    return out;
}

std::string rawExchange(std::uint16_t port, const std::string& bytes) {
    net::io_context ioc;
    tcp::socket socket(ioc);
    error_code ec;
    socket.connect(loopback(port), ec);
    if (ec) return {};
    net::write(socket, net::buffer(bytes), ec);
    std::string out;
    char buf[4096];
    for (;;) {
        const std::size_t n = socket.read_some(net::buffer(buf), ec);
        out.append(buf, n);
        if (ec) return out;
    }
}

bool closedWhileSilent(std::uint16_t port, std::chrono::milliseconds limit) {
    net::io_context ioc;
    tcp::socket socket(ioc);
    error_code ec;
    socket.connect(loopback(port), ec);
    if (ec) return false;
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[4096];
    for (;;) {
        socket.read_some(net::buffer(buf), ec);
        if (ec == net::error::eof || ec == net::error::connection_reset) return true;
        if (ec) return false;  // the receive time ran out
    }
}

struct TestWs::State {
    net::io_context ioc;
    websocket::stream<tcp::socket> ws{ioc};
    beast::flat_buffer buffer;
    std::thread thread;

    std::mutex mu;
    std::condition_variable changed;
    std::deque<std::string> messages;
    bool ended = false;
    unsigned closeCode = 0;

    void readLoop() {
        ws.async_read(buffer, [this](error_code ec, std::size_t) {
            if (ec) {
                std::lock_guard lock(mu);
                if (ec == websocket::error::closed) closeCode = ws.reason().code;
                ended = true;
                changed.notify_all();
                return;
            }
            {
                std::lock_guard lock(mu);
                messages.push_back(beast::buffers_to_string(buffer.data()));
            }
            buffer.consume(buffer.size());
            changed.notify_all();
            readLoop();
        });
    }

    bool write(std::string data, bool text) {
        auto done = std::make_shared<std::promise<bool>>();
        auto result = done->get_future();
        auto held = std::make_shared<std::string>(std::move(data));
        net::post(ioc, [this, held, text, done] {
            ws.text(text);
            ws.async_write(net::buffer(*held), [held, done](error_code ec, std::size_t) { done->set_value(!ec); });
        });
        return result.wait_for(10s) == std::future_status::ready && result.get();
    }
};

std::unique_ptr<TestWs> TestWs::open(std::uint16_t port, const std::string& target, const Headers& headers,
                                     unsigned* refused) {
    auto state = std::make_shared<State>();
    error_code ec;
    state->ws.next_layer().connect(loopback(port), ec);
    if (ec) return nullptr;
    state->ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
        for (const auto& [k, v] : headers) req.set(k, v);
    }));
    websocket::response_type res;
    state->ws.handshake(res, "127.0.0.1:" + std::to_string(port), target, ec);
    if (ec) {
        if (refused) *refused = res.result_int();
        return nullptr;
    }
    state->readLoop();
    state->thread = std::thread([s = state.get()] { s->ioc.run(); });
    return std::unique_ptr<TestWs>(new TestWs(state));
}

TestWs::~TestWs() {
    net::post(state_->ioc, [s = state_.get()] {
        error_code ignored;
        s->ws.next_layer().close(ignored);
    });
    state_->thread.join();
}

bool TestWs::send(const std::string& text) { return state_->write(text, true); }

bool TestWs::sendBinary(const std::string& bytes) { return state_->write(bytes, false); }

std::optional<std::string> TestWs::next(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mu);
    state_->changed.wait_for(lock, limit, [&] { return !state_->messages.empty() || state_->ended; });
    if (state_->messages.empty()) return std::nullopt;
    std::string m = std::move(state_->messages.front());
    state_->messages.pop_front();
    return m;
}

std::optional<nlohmann::json> TestWs::nextJson(std::chrono::milliseconds limit) {
    auto m = next(limit);
    if (!m) return std::nullopt;
    return nlohmann::json::parse(*m, nullptr, false);
}

std::optional<nlohmann::json> TestWs::nextOfType(const std::string& type, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        auto m = nextJson(left);
        if (!m) return std::nullopt;
        const auto it = m->find("type");
        if (it != m->end() && it->is_string() && it->get<std::string>() == type) return m;
    }
}

bool TestWs::waitClosed(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mu);
    return state_->changed.wait_for(lock, limit, [&] { return state_->ended; });
}

unsigned TestWs::waitCloseCode(std::chrono::milliseconds limit) {
    if (!waitClosed(limit)) return 0;
    std::lock_guard lock(state_->mu);
    return state_->closeCode;
}

}  // namespace orlo::server::test
