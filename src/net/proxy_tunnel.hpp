// The CONNECT tunnel through an HTTP proxy, shared by the WebSocket and the
// HTTP client. Includes Asio: for the connection code in src/net only.
#pragma once

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "base/format.hpp"
#include "net/proxy.hpp"

namespace orlo::net::detail {

// "host:port", with brackets around an IPv6 host.
inline std::string hostPort(const std::string& host, std::uint16_t port) {
    return host.find(':') != std::string::npos ? format("[%s]:%d", host, port) : format("%s:%d", host, port);
}

// Asks the proxy at the other end of `stream` for a tunnel to host:port.
// Fails unless it answers 2xx with nothing after its headers.
template <class Stream>
boost::asio::awaitable<Status> proxyTunnel(Stream& stream, const ProxyServer& proxy, const std::string& host,
                                           std::uint16_t port, const std::string& userAgent) {
    namespace http = boost::beast::http;
    const std::string target = hostPort(host, port);
    http::request<http::empty_body> req(http::verb::connect, target, 11);
    req.set(http::field::host, target);
    if (!userAgent.empty()) req.set(http::field::user_agent, userAgent);
    if (!proxy.authorization.empty()) req.set(http::field::proxy_authorization, proxy.authorization);
    boost::system::error_code ec;
    auto withEc = [&ec] { return boost::asio::redirect_error(boost::asio::use_awaitable, ec); };
    co_await http::async_write(stream, req, withEc());
    const std::string where = hostPort(proxy.host, proxy.port);
    if (ec) co_return fail(errorf("Proxy %s: %s", where, ec.message()));
    boost::beast::flat_buffer buffer;
    http::response_parser<http::empty_body> parser;
    parser.skip(true);  // the answer to CONNECT has no body; the tunnel follows
    co_await http::async_read_header(stream, buffer, parser, withEc());
    if (ec) co_return fail(errorf("Proxy %s: %s", where, ec.message()));
    const unsigned status = parser.get().result_int();
    if (status < 200 || status > 299) {
        co_return fail(errorf("Proxy %s: Tunnel abgelehnt: %d %s", where, status, std::string(parser.get().reason())));
    }
    if (buffer.size() != 0) co_return fail(errorf("Proxy %s: unerwartete Daten nach der Antwort", where));
    co_return Status{};
}

}  // namespace orlo::net::detail
