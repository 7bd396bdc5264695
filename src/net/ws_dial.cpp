// Opening a WebSocket connection: resolve, connect, proxy tunnel, TLS and the
// upgrade, as one coroutine on the connection's thread under one time limit.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "base/format.hpp"
#include "net/proxy_tunnel.hpp"
#include "net/tls_client.hpp"
#include "net/ws_connection.hpp"

namespace orlo::net {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;

namespace detail {

namespace {

auto withEc(error_code& ec) { return net::redirect_error(net::use_awaitable, ec); }

}  // namespace

Status WsConnectionImpl::prepareTls(const ServerAddress& address, const std::string& extraCaFile) {
    tls_.emplace(net::ssl::context::tls_client);
    if (auto st = prepareClientTls(*tls_, extraCaFile); !st) return st;
    secure_.emplace(TcpStream(WriteObserver(this), ioc_.get_executor()), *tls_);
    return secureStream(secure_->next_layer(), address.host, address.ipLiteral);
}

Error WsConnectionImpl::tlsError(const error_code& ec) {
    return tlsHandshakeError(secure_->next_layer().native_handle(), ec);
}

void WsConnectionImpl::abortDial(Error reason) {
    if (dialDone_ || dialAbort_) return;
    dialAbort_ = std::move(reason);
    closeOnIo();
}

template <class Ws>
net::awaitable<Status> WsConnectionImpl::upgrade(Ws& ws, const ServerAddress& address, const std::string& userAgent) {
    ws.set_option(websocket::stream_base::decorator([userAgent](websocket::request_type& req) {
        req.set(http::field::user_agent, userAgent);
    }));
    websocket::response_type response;
    error_code ec;
    co_await ws.async_handshake(response, address.hostHeader, address.target, withEc(ec));
    if (ec == websocket::error::upgrade_declined) {
        co_return fail(errorf("WebSocket-Handshake: Server antwortet mit %d %s", response.result_int(),
                              std::string(response.reason())));
    }
    if (ec) co_return fail(errorf("WebSocket-Handshake: %s", ec.message()));
    co_return Status{};
}

net::awaitable<Status> WsConnectionImpl::handshake(ServerAddress address, std::optional<ProxyServer> proxy,
                                                   std::string userAgent) {
    // After each step a time-out or cancellation (which closed the socket)
    // takes precedence over the step's own error.
    auto outcome = [this](Status st) -> Status {
        if (dialAbort_) return fail(*dialAbort_);
        return st;
    };
    const std::string& host = proxy ? proxy->host : address.host;
    const std::uint16_t port = proxy ? proxy->port : address.port;
    error_code ec;

    resolver_.emplace(ioc_);
    auto endpoints = co_await resolver_->async_resolve(host, std::to_string(port), withEc(ec));
    resolver_.reset();
    if (auto st = outcome(ec ? fail(errorf("Namensauflösung %s: %s", host, ec.message())) : Status{}); !st) {
        co_return st;
    }

    co_await tcp().async_connect(endpoints, withEc(ec));
    if (auto st = outcome(ec ? fail(errorf("Verbindung zu %s: %s", hostPort(host, port), ec.message())) : Status{});
        !st) {
        co_return st;
    }
    tcp().socket().set_option(net::ip::tcp::no_delay(true), ec);

    if (proxy) {
        if (auto st = outcome(co_await proxyTunnel(tcp(), *proxy, address.host, address.port, userAgent)); !st) co_return st;
    }

    if (secure_) {
        co_await secure_->next_layer().async_handshake(net::ssl::stream_base::client, withEc(ec));
        if (auto st = outcome(ec ? fail(tlsError(ec)) : Status{}); !st) co_return st;
        co_return outcome(co_await upgrade(*secure_, address, userAgent));
    }
    co_return outcome(co_await upgrade(*plain_, address, userAgent));
}

Status WsConnectionImpl::dial(const Context& ctx, const ServerAddress& address, const std::optional<ProxyServer>& proxy,
                              const DialOptions& options) {
    std::mutex mu;
    std::condition_variable finished;
    std::optional<Status> result;

    Timer limit = clock_.afterFunc(options.handshakeTimeout, [this] {
        post([this] { abortDial(wrap("Verbindungsaufbau", ErrDeadlineExceeded)); });
    });
    Registration cancel = ctx.onCancel([this, ctx] {
        post([this, ctx] { abortDial(ctx.err().value_or(ErrCanceled)); });
    });
    net::co_spawn(ioc_, handshake(address, proxy, options.userAgent),
                  [&](std::exception_ptr e, Status st) {
                      dialDone_ = true;
                      if (e) st = fail("Verbindungsaufbau: unerwarteter Fehler");
                      if (st) {
                          withWs([this](auto& ws) {
                              ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
                                  if (kind == websocket::frame_type::ping) {
                                      pingArrived(std::string_view(payload.data(), payload.size()));
                                  }
                              });
                          });
                      }
                      std::lock_guard lock(mu);
                      result = std::move(st);
                      finished.notify_all();
                  });
    std::unique_lock lock(mu);
    finished.wait(lock, [&] { return result.has_value(); });
    lock.unlock();
    limit.stop();
    cancel.withdraw();
    return std::move(*result);
}

}  // namespace detail

Result<std::unique_ptr<WsConnection>> dialWebSocket(const Context& ctx, const std::string& url,
                                                     const DialOptions& options) {
    if (auto err = ctx.err()) return fail(*err);
    auto address = parseWsUrl(url);
    if (!address) return fail(address.error());
    auto proxy = selectProxy(ProxyEnvironment::fromProcess(), address->secure, address->host, address->port);
    if (!proxy) return fail(proxy.error());
    try {
        auto conn = std::make_unique<detail::WsConnectionImpl>(options.clock ? *options.clock : systemClock());
        if (auto st = conn->prepare(*address, options.extraCaFile); !st) return fail(st.error());
        if (auto st = conn->dial(ctx, *address, *proxy, options); !st) return fail(st.error());
        return std::unique_ptr<WsConnection>(std::move(conn));
    } catch (const std::exception& e) {
        // Asio's TLS context and thread creation report failure by throwing.
        return fail(errorf("Verbindungsaufbau: %s", e.what()));
    }
}

}  // namespace orlo::net
