#include "net/ws_url.hpp"

#include <charconv>

#include <boost/url/parse.hpp>

#include "base/format.hpp"

namespace orlo::net {

namespace {

// `kind` names the address in errors ("WebSocket-Adresse"), `schemes` its
// two schemes ("ws oder wss").
Result<ServerAddress> parseAddress(std::string_view url, boost::urls::scheme plain, boost::urls::scheme secure,
                                   std::string_view kind, std::string_view schemes) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return fail(errorf("ungültige %s %q: %s", kind, url, parsed.error().message()));
    const boost::urls::url_view& u = *parsed;
    ServerAddress a;
    if (u.scheme_id() == plain) {
        a.secure = false;
    } else if (u.scheme_id() == secure) {
        a.secure = true;
    } else {
        return fail(errorf("%s %q: Schema muss %s sein", kind, url, schemes));
    }
    switch (u.host_type()) {
        case boost::urls::host_type::ipv4:
            a.host = u.host_ipv4_address().to_string();
            a.ipLiteral = true;
            break;
        case boost::urls::host_type::ipv6:
            a.host = u.host_ipv6_address().to_string();
            a.ipLiteral = true;
            break;
        case boost::urls::host_type::name: a.host = u.host_name(); break;
        default: return fail(errorf("%s %q: Rechnername fehlt oder wird nicht unterstützt", kind, url));
    }
    if (a.host.empty()) return fail(errorf("%s %q: Rechnername fehlt", kind, url));
    a.port = a.secure ? 443 : 80;
    if (u.has_port()) {
        // port_number() wraps numbers above 65535 instead of refusing them.
        unsigned p = 0;
        const std::string_view digits = u.port();
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), p);
        if (ec != std::errc{} || end != digits.data() + digits.size() || p == 0 || p > 65535) {
            return fail(errorf("%s %q: ungültiger Port", kind, url));
        }
        a.port = static_cast<std::uint16_t>(p);
    }
    a.hostHeader = std::string(u.encoded_host_and_port());
    a.target = u.encoded_path().empty() ? "/" : std::string(u.encoded_path());
    if (u.has_query()) {
        a.target += '?';
        a.target += std::string(u.encoded_query());
    }
    return a;
}

}  // namespace

Result<ServerAddress> parseWsUrl(std::string_view url) {
    return parseAddress(url, boost::urls::scheme::ws, boost::urls::scheme::wss, "WebSocket-Adresse", "ws oder wss");
}

Result<ServerAddress> parseHttpUrl(std::string_view url) {
    return parseAddress(url, boost::urls::scheme::http, boost::urls::scheme::https, "HTTP-Adresse", "http oder https");
}

}  // namespace orlo::net
