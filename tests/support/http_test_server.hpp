// An HTTP server on 127.0.0.1 for tests of the client side: it answers GET
// requests by path from responses the test sets, records what it was
// asked, and can misbehave (cut a body short, stall halfway). It also
// serves requests in absolute form ("GET http://host/path"), so it can play
// a plain HTTP proxy.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test_ca.hpp"

namespace orlo::test {

struct HttpTestResponse {
    unsigned status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    enum class End {
        complete,  // the whole body
        cutShort,  // announces the whole length, sends half, closes
        stall,     // announces the whole length, sends half, then waits until the server goes
    } end = End::complete;
};

struct HttpTestRequest {
    std::string target;  // as sent: a path, or an absolute address through a proxy
    // Every header as sent, names in lower case.
    std::vector<std::pair<std::string, std::string>> headers;
};

class HttpTestServer {
public:
    // With `tls`, the server speaks HTTPS with that certificate.
    explicit HttpTestServer(std::optional<CertifiedKey> tls = std::nullopt);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>" (https with TLS) followed by `path`.
    std::string url(const std::string& path = "") const;

    // The answer for `path` (the target's path; unknown paths get 404).
    void route(const std::string& path, HttpTestResponse response);

    std::vector<HttpTestRequest> requests() const;
    // Requests whose path is `path`.
    std::size_t count(const std::string& path) const;
    // Waits until a stalling response has sent its first half.
    bool waitStalled(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace orlo::test
