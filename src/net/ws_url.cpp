#include "net/ws_url.hpp"

#include <charconv>

#include <boost/url/parse.hpp>

#include "base/format.hpp"

namespace orlo::net {

Result<WsAddress> parseWsUrl(std::string_view url) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return fail(errorf("ungültige WebSocket-Adresse %q: %s", url, parsed.error().message()));
    const boost::urls::url_view& u = *parsed;
    WsAddress a;
    switch (u.scheme_id()) {
        case boost::urls::scheme::ws: a.secure = false; break;
        case boost::urls::scheme::wss: a.secure = true; break;
        default: return fail(errorf("WebSocket-Adresse %q: Schema muss ws oder wss sein", url));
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
        default: return fail(errorf("WebSocket-Adresse %q: Rechnername fehlt oder wird nicht unterstützt", url));
    }
    if (a.host.empty()) return fail(errorf("WebSocket-Adresse %q: Rechnername fehlt", url));
    a.port = a.secure ? 443 : 80;
    if (u.has_port()) {
        // port_number() wraps numbers above 65535 instead of refusing them.
        unsigned p = 0;
        const std::string_view digits = u.port();
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), p);
        if (ec != std::errc{} || end != digits.data() + digits.size() || p == 0 || p > 65535) {
            return fail(errorf("WebSocket-Adresse %q: ungültiger Port", url));
        }
        a.port = static_cast<std::uint16_t>(p);
    }
    a.hostHeader = std::string(u.encoded_host_and_port());
    a.target = u.encoded_path().empty() ? "/" : std::string(u.encoded_path());
    if (u.has_query()) a.target += "?" + std::string(u.encoded_query());
    return a;
}

}  // namespace orlo::net
