#include "agent/link/ws_url.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "base/format.hpp"

namespace orlo {

namespace {

std::string_view trimTrailingSlashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return s;
}

std::string lowerASCII(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

Result<std::string> wsURL(std::string_view server, std::string_view path) {
    const std::string_view trimmed = trimTrailingSlashes(server);
    auto parsed = boost::urls::parse_uri_reference(trimmed);
    if (!parsed) return fail(format("Server-Adresse %q nicht lesbar: %s", trimmed, parsed.error().message()));

    boost::urls::url url(*parsed);
    const std::string scheme = url.has_scheme() ? lowerASCII(url.scheme()) : std::string();
    if (scheme != "http" && scheme != "https") return fail(format("ungültige Server-Adresse %q", server));

    url.set_scheme(scheme == "https" ? "wss" : "ws");
    std::string newPath(trimTrailingSlashes(url.encoded_path()));
    newPath += path;
    url.set_encoded_path(newPath);
    return std::string(url.buffer());
}

}  // namespace orlo
