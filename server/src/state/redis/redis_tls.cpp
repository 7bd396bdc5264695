#include "state/redis/redis_tls.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

#include "base/format.hpp"

namespace orlo::server {
namespace {

using CtxPtr = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;
using SslPtr = std::unique_ptr<SSL, decltype(&SSL_free)>;

struct Fd {
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(Fd&& other) noexcept : fd(other.release()) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int release() { return std::exchange(fd, -1); }
    int fd;
};

std::string sslError() {
    const unsigned long e = ERR_get_error();
    if (e == 0) return "TLS-Fehler";
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    return text;
}

int millisOf(Duration d) { return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); }

// A TCP connection to host:port within `timeout`, blocking afterwards, with
// keepalive and a user timeout, so that a Redis that went silent is noticed.
Result<int> connectTcp(const RedisUrl& url, Duration timeout) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(url.host.c_str(), std::to_string(url.port).c_str(), &hints, &found); rc != 0) {
        return fail(::gai_strerror(rc));
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
    std::string why = "keine Adresse";
    for (addrinfo* ai = found; ai; ai = ai->ai_next) {
        Fd s(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol));
        if (s.fd < 0) continue;
        if (::connect(s.fd, ai->ai_addr, ai->ai_addrlen) != 0 && errno != EINPROGRESS) {
            why = std::strerror(errno);
            continue;
        }
        pollfd p{s.fd, POLLOUT, 0};
        int err = 0;
        socklen_t len = sizeof err;
        if (::poll(&p, 1, millisOf(timeout)) != 1) {
            why = "Zeitüberschreitung";
            continue;
        }
        if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            why = std::strerror(err);
            continue;
        }
        ::fcntl(s.fd, F_SETFL, ::fcntl(s.fd, F_GETFL) & ~O_NONBLOCK);
        const int on = 1;
        const unsigned userTimeout = 10000;
        ::setsockopt(s.fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
        ::setsockopt(s.fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
        ::setsockopt(s.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return s.release();
    }
    return fail(why);
}

void setTimeouts(int fd, Duration d) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    const timeval tv{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Writes all of `n` bytes to a plain socket; false when it closed.
bool writeAll(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Carries bytes both ways until either side closes or fails.
void pump(SslPtr ssl, Fd tcp, Fd local) {
    char buf[16384];
    for (;;) {
        if (SSL_pending(ssl.get()) == 0) {
            pollfd p[2] = {{tcp.fd, POLLIN, 0}, {local.fd, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (p[1].revents != 0) {
                const ssize_t r = ::recv(local.fd, buf, sizeof buf, 0);
                if (r <= 0) break;
                if (SSL_write(ssl.get(), buf, static_cast<int>(r)) <= 0) break;
            }
            if (p[0].revents == 0) continue;
        }
        const int r = SSL_read(ssl.get(), buf, sizeof buf);
        if (r <= 0) {
            const int e = SSL_get_error(ssl.get(), r);
            if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) continue;
            break;
        }
        if (!writeAll(local.fd, buf, static_cast<std::size_t>(r))) break;
    }
    SSL_shutdown(ssl.get());
}

}  // namespace

Result<int> openRedisTls(const RedisUrl& url, Duration timeout) {
    CtxPtr ctx(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
    if (!ctx) return fail(sslError());
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    const bool loaded = url.caFile.empty() ? SSL_CTX_set_default_verify_paths(ctx.get()) == 1
                                           : SSL_CTX_load_verify_locations(ctx.get(), url.caFile.c_str(), nullptr) == 1;
    if (!loaded) return fail(format("CA-Datei %s: %s", url.caFile, sslError()));
    auto socket = connectTcp(url, timeout);
    if (!socket) return fail(socket.error());
    Fd tcp(*socket);
    SslPtr ssl(SSL_new(ctx.get()), &SSL_free);
    if (!ssl) return fail(sslError());
    in6_addr probe{};
    const bool ip = ::inet_pton(AF_INET, url.host.c_str(), &probe) == 1 || ::inet_pton(AF_INET6, url.host.c_str(), &probe) == 1;
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
    if (ip) {
        X509_VERIFY_PARAM_set1_ip_asc(param, url.host.c_str());
    } else {
        X509_VERIFY_PARAM_set1_host(param, url.host.c_str(), 0);
        SSL_set_tlsext_host_name(ssl.get(), url.host.c_str());
    }
    SSL_set_fd(ssl.get(), tcp.fd);
    setTimeouts(tcp.fd, timeout);
    if (SSL_connect(ssl.get()) != 1) {
        const long verified = SSL_get_verify_result(ssl.get());
        if (verified != X509_V_OK) return fail(format("TLS: %s", X509_verify_cert_error_string(verified)));
        return fail(format("TLS: %s", sslError()));
    }
    setTimeouts(tcp.fd, Duration::zero());
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return fail(std::strerror(errno));
    std::thread(pump, std::move(ssl), Fd(tcp.release()), Fd(pair[1])).detach();
    return pair[0];
}

}  // namespace orlo::server
