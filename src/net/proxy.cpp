#include "net/proxy.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>

#include <boost/url/grammar/parse.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/ipv4_address_rule.hpp>
#include <boost/url/rfc/ipv6_address_rule.hpp>

#include "base/base64.hpp"
#include "base/format.hpp"

namespace orlo::net {

namespace {

std::string firstSet(const char* upper, const char* lower) {
    for (const char* name : {upper, lower}) {
        if (const char* v = std::getenv(name); v != nullptr && *v != '\0') return v;
    }
    return {};
}

std::string lowerTrimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    std::string out(s);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// An IP literal as 16 bytes (IPv4 mapped into IPv6), so both spellings compare.
std::optional<std::array<unsigned char, 16>> parseIp(std::string_view s) {
    if (s.size() >= 2 && s.front() == '[' && s.back() == ']') s = s.substr(1, s.size() - 2);
    if (auto v4 = boost::urls::grammar::parse(s, boost::urls::ipv4_address_rule)) {
        return boost::urls::ipv6_address(*v4).to_bytes();
    }
    if (auto v6 = boost::urls::grammar::parse(s, boost::urls::ipv6_address_rule)) return v6->to_bytes();
    return std::nullopt;
}

bool isLoopback(std::string_view host) {
    if (host == "localhost") return true;
    auto ip = parseIp(host);
    if (!ip) return false;
    boost::urls::ipv6_address v6(*ip);
    if (v6.is_v4_mapped()) return (*ip)[12] == 127;
    return v6.is_loopback();
}

// Splits "host:port", "[v6]:port", "[v6]", "v6" and "host" into host and port
// text (empty when absent).
std::pair<std::string_view, std::string_view> splitHostPort(std::string_view entry) {
    if (entry.starts_with('[')) {
        auto close = entry.find(']');
        if (close == std::string_view::npos) return {entry, {}};
        std::string_view host = entry.substr(1, close - 1);
        std::string_view rest = entry.substr(close + 1);
        if (rest.starts_with(':')) return {host, rest.substr(1)};
        return {host, {}};
    }
    auto colon = entry.rfind(':');
    if (colon == std::string_view::npos || entry.find(':') != colon) return {entry, {}};  // none, or bare IPv6
    return {entry.substr(0, colon), entry.substr(colon + 1)};
}

bool entryMatches(std::string_view entry, const std::string& host, std::uint16_t port) {
    auto [entryHost, entryPort] = splitHostPort(entry);
    if (!entryPort.empty()) {
        unsigned p = 0;
        auto [end, ec] = std::from_chars(entryPort.data(), entryPort.data() + entryPort.size(), p);
        if (ec != std::errc{} || end != entryPort.data() + entryPort.size() || p != port) return false;
    }
    if (auto entryIp = parseIp(entryHost)) {
        auto hostIp = parseIp(host);
        return hostIp && *hostIp == *entryIp;
    }
    if (entryHost.starts_with("*.")) entryHost.remove_prefix(1);
    if (entryHost.starts_with('.')) entryHost.remove_prefix(1);
    if (entryHost.empty()) return false;
    if (host == entryHost) return true;
    return host.size() > entryHost.size() && host.ends_with(entryHost) &&
           host[host.size() - entryHost.size() - 1] == '.';
}

Result<ProxyServer> parseProxy(std::string_view text) {
    std::string address(text);
    // "proxy:3128" would otherwise parse as the scheme "proxy".
    if (address.find("://") == std::string::npos) address = "http://" + address;
    auto parsed = boost::urls::parse_uri(address);
    if (!parsed) return fail(errorf("ungültige Proxy-Adresse %q: %s", text, parsed.error().message()));
    const boost::urls::url_view& url = *parsed;
    if (lowerTrimmed(url.scheme()) != "http") {
        return fail(errorf("Proxy-Adresse %q: nur http:// wird unterstützt", text));
    }
    ProxyServer proxy;
    proxy.host = url.host_type() == boost::urls::host_type::ipv6 ? url.host_ipv6_address().to_string()
                                                                 : std::string(url.host());
    if (proxy.host.empty()) return fail(errorf("Proxy-Adresse %q: kein Rechnername", text));
    proxy.port = 80;
    if (url.has_port()) {
        // port_number() wraps numbers above 65535 instead of refusing them.
        unsigned p = 0;
        const std::string_view digits = url.port();
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), p);
        if (ec != std::errc{} || end != digits.data() + digits.size() || p == 0 || p > 65535) {
            return fail(errorf("Proxy-Adresse %q: ungültiger Port", text));
        }
        proxy.port = static_cast<std::uint16_t>(p);
    }
    if (url.has_userinfo()) {
        proxy.authorization = "Basic " + base64Encode(std::string(url.user()) + ":" + std::string(url.password()));
    }
    return proxy;
}

}  // namespace

ProxyEnvironment ProxyEnvironment::fromProcess() {
    return {firstSet("HTTP_PROXY", "http_proxy"), firstSet("HTTPS_PROXY", "https_proxy"),
            firstSet("NO_PROXY", "no_proxy")};
}

bool proxyBypassed(std::string_view noProxy, std::string_view host, std::uint16_t port) {
    const std::string h = lowerTrimmed(host);
    std::size_t pos = 0;
    while (pos <= noProxy.size()) {
        std::size_t comma = noProxy.find(',', pos);
        if (comma == std::string_view::npos) comma = noProxy.size();
        const std::string entry = lowerTrimmed(noProxy.substr(pos, comma - pos));
        pos = comma + 1;
        if (entry.empty()) continue;
        if (entry == "*") return true;
        if (entryMatches(entry, h, port)) return true;
    }
    return false;
}

Result<std::optional<ProxyServer>> selectProxy(const ProxyEnvironment& env, bool secure, std::string_view host,
                                               std::uint16_t port) {
    const std::string& address = secure ? env.httpsProxy : env.httpProxy;
    if (address.empty() || isLoopback(lowerTrimmed(host)) || proxyBypassed(env.noProxy, host, port)) {
        return std::optional<ProxyServer>();
    }
    auto proxy = parseProxy(address);
    if (!proxy) return fail(proxy.error());
    return std::optional<ProxyServer>(std::move(*proxy));
}

}  // namespace orlo::net
