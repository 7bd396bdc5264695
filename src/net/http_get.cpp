// One GET as one coroutine on an io_context that the calling thread runs;
// the time limit and cancellation only post a close of the current
// connection, which ends whatever step is pending.
#include "net/http_get.hpp"

#include <array>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "base/format.hpp"
#include "net/proxy.hpp"
#include "net/proxy_tunnel.hpp"
#include "net/tls_client.hpp"
#include "net/ws_url.hpp"

namespace orlo::net {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using boost::system::error_code;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

auto withEc(error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

bool isRedirect(unsigned status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The address a redirect from `from` (an address parseHttpUrl took) leads to.
Result<std::string> redirectTarget(const std::string& from, std::string_view location) {
    auto base = boost::urls::parse_uri(from);
    auto ref = boost::urls::parse_uri_reference(location);
    if (!base || !ref) return fail(errorf("HTTP: ungültige Weiterleitung %q", location));
    boost::urls::url next(*base);
    if (!next.resolve(*ref)) return fail(errorf("HTTP: ungültige Weiterleitung %q", location));
    next.remove_fragment();
    if (base->scheme_id() == boost::urls::scheme::https && next.scheme_id() != boost::urls::scheme::https) {
        return fail(errorf("HTTP: Weiterleitung von https auf %q abgelehnt", std::string(next.buffer())));
    }
    return std::string(next.buffer());
}

Error responseError(const error_code& ec, std::uint64_t maxBodyBytes) {
    if (ec == http::error::body_limit) return errorf("HTTP-Antwort: Inhalt größer als %d Bytes", maxBodyBytes);
    if (ec == http::error::partial_message || ec == http::error::end_of_stream) {
        return Error("HTTP-Antwort: Verbindung vor dem Ende der Antwort getrennt");
    }
    return errorf("HTTP-Antwort: %s", ec.message());
}

class HttpGetRun {
public:
    HttpGetRun(const HttpGetOptions& options, const HttpResponseSink& sink)
        : options_(options), sink_(sink), env_(ProxyEnvironment::fromProcess()) {}

    Status run(const Context& ctx, const std::string& url) {
        std::optional<Status> result;
        Clock& clock = options_.clock ? *options_.clock : systemClock();
        Timer limit = clock.afterFunc(options_.timeLimit, [this] {
            asio::post(ioc_, [this] { abort(wrap("HTTP", ErrDeadlineExceeded)); });
        });
        Registration cancel = ctx.onCancel([this, ctx] {
            asio::post(ioc_, [this, ctx] { abort(ctx.err().value_or(ErrCanceled)); });
        });
        asio::co_spawn(ioc_, request(url), [&](std::exception_ptr e, Status st) {
            result = e ? fail("HTTP: unerwarteter Fehler") : std::move(st);
        });
        ioc_.run();
        limit.stop();
        cancel.withdraw();
        return std::move(*result);
    }

private:
    // After each step an abort (which closed the connection) takes
    // precedence over the step's own error.
    Status outcome(Status st) const {
        if (abort_) return fail(*abort_);
        return st;
    }

    void abort(Error reason) {
        if (abort_) return;
        abort_ = std::move(reason);
        if (resolver_) resolver_->cancel();
        if (plain_) plain_->close();
        if (secure_) beast::get_lowest_layer(*secure_).close();
    }

    asio::awaitable<Status> request(std::string url) {
        for (int redirects = 0;; ++redirects) {
            auto address = parseHttpUrl(url);
            if (!address) co_return fail(address.error());
            auto proxy = selectProxy(env_, address->secure, address->host, address->port);
            if (!proxy) co_return fail(proxy.error());
            std::optional<std::string> location;
            if (auto st = co_await hop(*address, *proxy, location); !st) co_return st;
            if (!location) co_return Status{};
            if (redirects == options_.maxRedirects) {
                co_return fail(errorf("HTTP: mehr als %d Weiterleitungen", options_.maxRedirects));
            }
            auto next = redirectTarget(url, *location);
            if (!next) co_return fail(next.error());
            url = std::move(*next);
        }
    }

    // One connection and one exchange; `location` is set for a redirect.
    asio::awaitable<Status> hop(const ServerAddress& address, const std::optional<ProxyServer>& proxy,
                                std::optional<std::string>& location) {
        if (abort_) co_return fail(*abort_);
        plain_.reset();
        secure_.reset();
        beast::tcp_stream* tcp = nullptr;
        if (address.secure) {
            if (!tls_) {
                tls_.emplace(asio::ssl::context::tls_client);
                if (auto st = detail::prepareClientTls(*tls_, options_.extraCaFile); !st) co_return st;
            }
            secure_.emplace(ioc_, *tls_);
            if (auto st = detail::secureStream(*secure_, address.host, address.ipLiteral); !st) co_return st;
            tcp = &beast::get_lowest_layer(*secure_);
        } else {
            tcp = &plain_.emplace(ioc_);
        }

        const std::string& host = proxy ? proxy->host : address.host;
        const std::uint16_t port = proxy ? proxy->port : address.port;
        error_code ec;
        resolver_.emplace(ioc_);
        const std::string service = std::to_string(port);
        auto endpoints = co_await resolver_->async_resolve(host, service, withEc(ec));
        resolver_.reset();
        if (ec) co_return outcome(fail(errorf("Namensauflösung %s: %s", host, ec.message())));
        co_await tcp->async_connect(endpoints, withEc(ec));
        if (ec) co_return outcome(fail(errorf("Verbindung zu %s: %s", detail::hostPort(host, port), ec.message())));

        // Arguments of co_await calls are named values here: GCC 12 mishandles
        // temporaries that live across a suspension.
        const std::string none;
        if (address.secure) {
            if (proxy) {
                Status tunnelled = co_await detail::proxyTunnel(*tcp, *proxy, address.host, address.port, none);
                if (tunnelled = outcome(std::move(tunnelled)); !tunnelled) co_return tunnelled;
            }
            co_await secure_->async_handshake(asio::ssl::stream_base::client, withEc(ec));
            if (ec) co_return outcome(fail(detail::tlsHandshakeError(secure_->native_handle(), ec)));
            co_return co_await exchange(*secure_, address.target, address.hostHeader, none, location);
        }
        // Through a proxy a plain request names the whole address.
        std::string target = address.target;
        std::string authorization;
        if (proxy) {
            target = "http://" + address.hostHeader + address.target;
            authorization = proxy->authorization;
        }
        co_return co_await exchange(*plain_, target, address.hostHeader, authorization, location);
    }

    template <class Stream>
    asio::awaitable<Status> exchange(Stream& stream, const std::string& target, const std::string& host,
                                     const std::string& proxyAuthorization, std::optional<std::string>& location) {
        http::request<http::empty_body> req(http::verb::get, target, 11);
        req.set(http::field::host, host);
        if (!proxyAuthorization.empty()) req.set(http::field::proxy_authorization, proxyAuthorization);
        error_code ec;
        co_await http::async_write(stream, req, withEc(ec));
        if (ec) co_return outcome(fail(errorf("HTTP-Anfrage: %s", ec.message())));

        beast::flat_buffer buffer;
        http::response_parser<http::buffer_body> parser;
        parser.body_limit(options_.maxBodyBytes);
        co_await http::async_read_header(stream, buffer, parser, withEc(ec));
        if (ec) co_return outcome(fail(responseError(ec, options_.maxBodyBytes)));
        const unsigned status = parser.get().result_int();
        if (isRedirect(status)) {
            if (auto it = parser.get().find(http::field::location); it != parser.get().end()) {
                location = std::string(it->value());
                co_return Status{};
            }
        }
        if (auto st = sink_.status(status); !st) co_return st;

        std::array<char, 64 * 1024> piece;
        while (!parser.is_done()) {
            parser.get().body().data = piece.data();
            parser.get().body().size = piece.size();
            co_await http::async_read(stream, buffer, parser, withEc(ec));
            if (ec == http::error::need_buffer) ec = {};
            if (ec) co_return outcome(fail(responseError(ec, options_.maxBodyBytes)));
            const std::size_t got = piece.size() - parser.get().body().size;
            if (got == 0) continue;
            if (auto st = sink_.body(std::span<const char>(piece.data(), got)); !st) co_return st;
        }
        co_return Status{};
    }

    const HttpGetOptions& options_;
    const HttpResponseSink& sink_;
    const ProxyEnvironment env_;
    asio::io_context ioc_{1};
    std::optional<asio::ssl::context> tls_;
    std::optional<asio::ip::tcp::resolver> resolver_;
    std::optional<beast::tcp_stream> plain_;
    std::optional<TlsStream> secure_;
    std::optional<Error> abort_;
};

}  // namespace

Status httpGet(const Context& ctx, const std::string& url, const HttpGetOptions& options,
               const HttpResponseSink& sink) {
    if (auto err = ctx.err()) return fail(*err);
    try {
        HttpGetRun run(options, sink);
        return run.run(ctx, url);
    } catch (const std::exception& e) {
        // Asio's TLS context reports failure by throwing.
        return fail(errorf("HTTP: %s", e.what()));
    }
}

}  // namespace orlo::net
