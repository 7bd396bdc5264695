// Opening a WebSocket connection: resolve, connect, proxy tunnel, TLS and the
// upgrade, as one coroutine on the connection's thread under one time limit.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "base/format.hpp"
#include "net/tls_roots.hpp"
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

std::string hostPort(const std::string& host, std::uint16_t port) {
    return host.find(':') != std::string::npos ? format("[%s]:%d", host, port) : format("%s:%d", host, port);
}

// Verification errors where the issuer was not in OpenSSL's store.
bool issuerMissing(int err) {
    return err == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY || err == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT ||
           err == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN || err == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT ||
           err == X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE;
}

}  // namespace

Status WsConnectionImpl::prepareTls(const WsAddress& address, const std::string& extraCaFile) {
    error_code ec;
    tls_.emplace(net::ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(tls_->native_handle(), TLS1_2_VERSION);
    if (auto st = addSystemRoots(tls_->native_handle()); !st) return fail(wrap("TLS", st.error()));
    if (!extraCaFile.empty()) {
        tls_->load_verify_file(extraCaFile, ec);
        if (ec) return fail(errorf("TLS: Zertifikatsdatei %q: %s", extraCaFile, ec.message()));
    }
    secure_.emplace(TcpStream(WriteObserver(this), ioc_.get_executor()), *tls_);
    auto& tls = secure_->next_layer();
    SSL* ssl = tls.native_handle();
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (address.ipLiteral) {
        X509_VERIFY_PARAM_set1_ip_asc(param, address.host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl, address.host.c_str());
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        X509_VERIFY_PARAM_set1_host(param, address.host.c_str(), 0);
    }
    tls.set_verify_mode(net::ssl::verify_peer, ec);
    // OpenSSL checks chain and host name; where it lacks the issuer the system
    // gets the last word (Windows fills its root store only on demand).
    auto systemVerified = std::make_shared<bool>(false);
    tls.set_verify_callback(
        [host = address.host, systemVerified](bool preverified, net::ssl::verify_context& vc) {
            if (preverified || *systemVerified) return preverified || *systemVerified;
            X509_STORE_CTX* store = vc.native_handle();
            if (issuerMissing(X509_STORE_CTX_get_error(store)) && systemTrustsChain(store, host)) {
                *systemVerified = true;
                return true;
            }
            return false;
        },
        ec);
    if (ec) return fail(errorf("TLS: %s", ec.message()));
    return {};
}

Error WsConnectionImpl::tlsError(const error_code& ec) {
    long verify = SSL_get_verify_result(secure_->next_layer().native_handle());
    if (verify != X509_V_OK) {
        return errorf("TLS-Handshake: Serverzertifikat abgelehnt: %s", X509_verify_cert_error_string(verify));
    }
    return errorf("TLS-Handshake: %s", ec.message());
}

void WsConnectionImpl::abortDial(Error reason) {
    if (dialDone_ || dialAbort_) return;
    dialAbort_ = std::move(reason);
    closeOnIo();
}

net::awaitable<Status> WsConnectionImpl::tunnel(const ProxyServer& proxy, const WsAddress& address,
                                                const std::string& userAgent) {
    const std::string target = hostPort(address.host, address.port);
    http::request<http::empty_body> req(http::verb::connect, target, 11);
    req.set(http::field::host, target);
    if (!userAgent.empty()) req.set(http::field::user_agent, userAgent);
    if (!proxy.authorization.empty()) req.set(http::field::proxy_authorization, proxy.authorization);
    error_code ec;
    co_await http::async_write(tcp(), req, withEc(ec));
    const std::string where = hostPort(proxy.host, proxy.port);
    if (ec) co_return fail(errorf("Proxy %s: %s", where, ec.message()));
    beast::flat_buffer buffer;
    http::response_parser<http::empty_body> parser;
    parser.skip(true);  // the answer to CONNECT has no body; the tunnel follows
    co_await http::async_read_header(tcp(), buffer, parser, withEc(ec));
    if (ec) co_return fail(errorf("Proxy %s: %s", where, ec.message()));
    const unsigned status = parser.get().result_int();
    if (status < 200 || status > 299) {
        co_return fail(errorf("Proxy %s: Tunnel abgelehnt: %d %s", where, status,
                              std::string(parser.get().reason())));
    }
    if (buffer.size() != 0) co_return fail(errorf("Proxy %s: unerwartete Daten nach der Antwort", where));
    co_return Status{};
}

template <class Ws>
net::awaitable<Status> WsConnectionImpl::upgrade(Ws& ws, const WsAddress& address, const std::string& userAgent) {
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

net::awaitable<Status> WsConnectionImpl::handshake(WsAddress address, std::optional<ProxyServer> proxy,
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
        if (auto st = outcome(co_await tunnel(*proxy, address, userAgent)); !st) co_return st;
    }

    if (secure_) {
        co_await secure_->next_layer().async_handshake(net::ssl::stream_base::client, withEc(ec));
        if (auto st = outcome(ec ? fail(tlsError(ec)) : Status{}); !st) co_return st;
        co_return outcome(co_await upgrade(*secure_, address, userAgent));
    }
    co_return outcome(co_await upgrade(*plain_, address, userAgent));
}

Status WsConnectionImpl::dial(const Context& ctx, const WsAddress& address, const std::optional<ProxyServer>& proxy,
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
