// The listening side: accepts TCP connections (TLS when a context is given),
// reads HTTP/1.1 requests with size and time limits, hands them to the
// application and upgrades WebSocket requests to peers. One I/O thread runs
// it all.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>

#include "base/error.hpp"
#include "web/connection_caps.hpp"
#include "web/http_app.hpp"

namespace orlo::server {

struct HttpLimits {
    std::chrono::steady_clock::duration pingInterval = std::chrono::seconds(30);
    // Time a new connection has for its first request, and a WebSocket peer
    // for its greeting.
    std::chrono::steady_clock::duration greetingTime = std::chrono::seconds(10);
    ConnectionCaps caps;
};

class HttpServer {
public:
    // `tls` may be null for plain HTTP; it must outlive the server.
    HttpServer(boost::asio::io_context& ioc, boost::asio::ssl::context* tls, HttpApp& app, HttpLimits limits);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds and starts accepting; gives the port (useful with port 0). Call
    // on the I/O thread or before it runs.
    Result<std::uint16_t> listen(const std::string& host, std::uint16_t port);
    // Stops accepting and drops every connection. On the I/O thread.
    void stop();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace orlo::server
