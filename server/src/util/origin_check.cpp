#include "util/origin_check.hpp"

#include <arpa/inet.h>

#include <algorithm>

namespace orlo::server {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool validAuthority(std::string_view a) {
    if (a.empty()) return false;
    return std::all_of(a.begin(), a.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':' || c == '[' ||
               c == ']';
    });
}

// The host name of "host[:port]" or "[v6][:port]", brackets kept.
std::string_view hostPart(std::string_view authority) {
    if (authority.starts_with('[')) return authority.substr(0, authority.find(']') + 1);
    return authority.substr(0, authority.find(':'));
}

// A page whose name was made to point at this server (DNS rebinding) sends
// its own name as Host; an address literal or localhost cannot be such a name.
bool unforgeableHost(std::string_view host) {
    const std::string_view name = hostPart(host);
    if (name == "localhost") return true;
    unsigned char buf[16];
    if (name.starts_with('[') && name.ends_with(']')) {
        const std::string v6(name.substr(1, name.size() - 2));
        return ::inet_pton(AF_INET6, v6.c_str(), buf) == 1;
    }
    return ::inet_pton(AF_INET, std::string(name).c_str(), buf) == 1;
}

// Removes ":80" for http and ":443" for https.
std::string withoutDefaultPort(std::string_view scheme, std::string authority) {
    const std::string_view port = scheme == "https" ? ":443" : ":80";
    if (authority.ends_with(port)) authority.resize(authority.size() - port.size());
    return authority;
}

}  // namespace

std::optional<std::string> canonicalOrigin(std::string_view origin) {
    const std::string o = lower(origin);
    std::string_view scheme;
    if (o.starts_with("http://")) {
        scheme = "http";
    } else if (o.starts_with("https://")) {
        scheme = "https";
    } else {
        return std::nullopt;
    }
    std::string authority = o.substr(scheme.size() + 3);
    while (!authority.empty() && authority.back() == '/') authority.pop_back();
    if (!validAuthority(authority)) return std::nullopt;
    return std::string(scheme) + "://" + withoutDefaultPort(scheme, std::move(authority));
}

bool originAllowed(std::string_view origin, std::string_view host, const std::vector<std::string>& extra) {
    const auto canonical = canonicalOrigin(origin);
    if (!canonical) return false;
    if (std::find(extra.begin(), extra.end(), *canonical) != extra.end()) return true;
    const std::string h = lower(host);
    if (!validAuthority(h)) return false;
    const std::string scheme = canonical->substr(0, canonical->find(':'));
    const std::string authority = canonical->substr(scheme.size() + 3);
    // A name other than the public address's may be an attacker's.
    const bool publicName = std::any_of(extra.begin(), extra.end(), [&](const std::string& e) {
        return hostPart(e.substr(e.find("://") + 3)) == hostPart(h);
    });
    if (!publicName && !unforgeableHost(h)) return false;
    // The scheme is not compared: behind a TLS proxy the server itself sees
    // plain HTTP while the page was loaded over https.
    return withoutDefaultPort(scheme, h) == authority;
}

}  // namespace orlo::server
