#include "console_session.hpp"

#include <optional>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace orlo::test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using net::ip::tcp;
using boost::system::error_code;
using json = nlohmann::json;

namespace {

constexpr auto stepLimit = std::chrono::seconds(10);

// Runs one asynchronous step that `start` begins, for at most `limit`;
// after that the socket's operations are cancelled.
template <class Start>
error_code within(net::io_context& ioc, beast::tcp_stream& socket, std::chrono::milliseconds limit, Start start) {
    std::optional<error_code> result;
    start([&result](error_code ec, auto&&...) { result = ec; });
    ioc.restart();
    ioc.run_for(limit);
    if (result) return *result;
    socket.cancel();
    ioc.restart();
    ioc.run();
    return net::error::timed_out;
}

std::unexpected<Error> failed(const char* step, const error_code& ec) {
    return fail(std::string(step) + ": " + ec.message());
}

}  // namespace

struct ConsoleSession::State {
    net::io_context ioc;
    websocket::stream<beast::tcp_stream> ws{ioc};
    beast::tcp_stream& socket() { return ws.next_layer(); }
    int lastId = 0;
};

ConsoleSession::ConsoleSession(std::unique_ptr<State> state) : state_(std::move(state)) {}
ConsoleSession::~ConsoleSession() = default;

Result<std::unique_ptr<ConsoleSession>> ConsoleSession::signIn(std::uint16_t port, const std::string& name,
                                                               const std::string& password) {
    auto state = std::make_unique<State>();
    const tcp::endpoint server(net::ip::make_address("127.0.0.1"), port);
    const std::string host = "127.0.0.1:" + std::to_string(port);

    beast::tcp_stream http(state->ioc);
    if (auto ec = within(state->ioc, http, stepLimit, [&](auto done) { http.async_connect(server, done); })) {
        return failed("Anmeldung", ec);
    }
    http::request<http::string_body> login{http::verb::post, "/api/login", 11};
    login.set(http::field::host, host);
    login.set(http::field::content_type, "application/json");
    login.body() = json{{"name", name}, {"password", password}}.dump();
    login.prepare_payload();
    http::response<http::string_body> answer;
    beast::flat_buffer buffer;
    if (auto ec = within(state->ioc, http, stepLimit, [&](auto done) { http::async_write(http, login, done); })) {
        return failed("Anmeldung", ec);
    }
    if (auto ec = within(state->ioc, http, stepLimit,
                         [&](auto done) { http::async_read(http, buffer, answer, done); })) {
        return failed("Anmeldung", ec);
    }
    const std::string cookie(answer[http::field::set_cookie]);
    if (answer.result() != http::status::ok || cookie.empty()) {
        return fail("Anmeldung: " + std::to_string(answer.result_int()) + " " + answer.body());
    }

    State& s = *state;
    if (auto ec = within(s.ioc, s.socket(), stepLimit, [&](auto done) { s.socket().async_connect(server, done); })) {
        return failed("Konsole", ec);
    }
    s.ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
        req.set(http::field::cookie, cookie.substr(0, cookie.find(';')));
        req.set(http::field::origin, "http://" + host);
    }));
    if (auto ec = within(s.ioc, s.socket(), stepLimit,
                         [&](auto done) { s.ws.async_handshake(host, "/ws/console", done); })) {
        return failed("Konsole", ec);
    }
    return std::unique_ptr<ConsoleSession>(new ConsoleSession(std::move(state)));
}

Result<json> ConsoleSession::request(json command, std::chrono::milliseconds limit) {
    State& s = *state_;
    const int id = ++s.lastId;
    command["id"] = id;
    const std::string text = command.dump();
    if (auto ec = within(s.ioc, s.socket(), stepLimit,
                         [&](auto done) { s.ws.async_write(net::buffer(text), done); })) {
        return failed("Konsole", ec);
    }
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return fail("Konsole: keine Antwort auf " + command.dump());
        beast::flat_buffer buffer;
        if (auto ec = within(s.ioc, s.socket(), left, [&](auto done) { s.ws.async_read(buffer, done); })) {
            return failed("Konsole", ec);
        }
        json message = json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
        if (!message.is_object() || message.value("id", 0) != id) continue;
        if (message.value("type", "") == "error") return fail("Konsole: " + message.value("error", ""));
        return message;
    }
}

}  // namespace orlo::test
