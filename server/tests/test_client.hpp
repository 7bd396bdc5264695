// Clients for tests of the server over loopback: plain HTTP requests and a
// WebSocket with chosen headers (Origin, Cookie) whose messages are collected
// on a thread of its own. Every wait is limited in real time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace orlo::server::test {

using namespace std::chrono_literals;
using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpResult {
    unsigned status = 0;  // 0: no answer
    Headers headers;
    std::string body;

    // The first value of a header (name compared without case), empty if none.
    std::string header(std::string_view name) const;
};

HttpResult httpRequest(std::uint16_t port, const std::string& method, const std::string& target,
                       const Headers& headers = {}, const std::string& body = {});

// Sends raw bytes and gives what comes back until the server closes.
std::string rawExchange(std::uint16_t port, const std::string& bytes);

// Connects and sends nothing; true when the server closes the connection
// within `limit`.
bool closedWhileSilent(std::uint16_t port, std::chrono::milliseconds limit);

class TestWs {
public:
    // The open socket, or none with the refusing HTTP status in `refused`.
    static std::unique_ptr<TestWs> open(std::uint16_t port, const std::string& target, const Headers& headers = {},
                                        unsigned* refused = nullptr);
    ~TestWs();

    bool send(const std::string& text);
    bool sendBinary(const std::string& bytes);
    bool sendJson(const nlohmann::json& message) { return send(message.dump()); }
    // The next message; none when the connection ended or the limit passed.
    std::optional<std::string> next(std::chrono::milliseconds limit = 10s);
    // The next message as a JSON value (discarded when it does not parse).
    std::optional<nlohmann::json> nextJson(std::chrono::milliseconds limit = 10s);
    // Skips messages until one of type `type` arrives.
    std::optional<nlohmann::json> nextOfType(const std::string& type, std::chrono::milliseconds limit = 10s);
    // True once the server has ended the connection.
    bool waitClosed(std::chrono::milliseconds limit = 10s);
    // The code of the server's close frame once the connection ended; 0 when
    // it did not end or ended without one.
    unsigned waitCloseCode(std::chrono::milliseconds limit = 10s);

    struct State;

private:
    explicit TestWs(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace orlo::server::test
