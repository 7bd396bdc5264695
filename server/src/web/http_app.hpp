// What the HTTP server asks of the application: an answer for each plain
// request and a decision for each WebSocket upgrade. Called on the I/O thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/beast/http/file_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "hub/ws_peer.hpp"

namespace orlo::server {

namespace http = boost::beast::http;

using Request = http::request<http::string_body>;
using StringResponse = http::response<http::string_body>;
using FileResponse = http::response<http::file_body>;
using Response = std::variant<StringResponse, FileResponse>;

struct RequestInfo {
    std::string remote;  // client address without port
    bool tls = false;
};

struct Upgrade {
    // Set: the upgrade is refused with this response.
    std::optional<StringResponse> refusal;
    // Otherwise: gives the accepted peer's handlers.
    std::function<WsHandlers(std::shared_ptr<WsPeer>)> attach;
};

class HttpApp {
public:
    virtual ~HttpApp() = default;
    // Answers one request by calling `reply` once, now or later on the I/O
    // thread.
    virtual void handle(Request req, const RequestInfo& info, std::function<void(Response)> reply) = 0;
    virtual Upgrade upgrade(const Request& req, const RequestInfo& info) = 0;
};

}  // namespace orlo::server
