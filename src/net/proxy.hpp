// Which HTTP proxy, if any, a connection goes through, decided from the usual
// environment variables the way curl and Go programs read them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orlo::net {

struct ProxyEnvironment {
    std::string httpProxy;   // HTTP_PROXY, else http_proxy: for ws://
    std::string httpsProxy;  // HTTPS_PROXY, else https_proxy: for wss://
    std::string noProxy;     // NO_PROXY, else no_proxy

    static ProxyEnvironment fromProcess();
};

struct ProxyServer {
    std::string host;  // IPv6 without brackets
    std::uint16_t port = 0;
    // Value of the Proxy-Authorization header ("Basic ..."), or empty.
    std::string authorization;
};

// The proxy for a connection to `host`:`port` (`secure` for wss), or none for
// a direct connection. Loopback targets are never proxied. A proxy address
// that cannot be used is an error rather than a silent direct connection.
Result<std::optional<ProxyServer>> selectProxy(const ProxyEnvironment& env, bool secure, std::string_view host,
                                               std::uint16_t port);

// True when the NO_PROXY list `noProxy` exempts `host`:`port`.
bool proxyBypassed(std::string_view noProxy, std::string_view host, std::uint16_t port);

}  // namespace orlo::net
