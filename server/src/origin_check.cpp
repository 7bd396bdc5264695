#include "origin_check.hpp"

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
    // The scheme is not compared: behind a TLS proxy the server itself sees
    // plain HTTP while the page was loaded over https.
    return withoutDefaultPort(scheme, h) == authority;
}

}  // namespace orlo::server
