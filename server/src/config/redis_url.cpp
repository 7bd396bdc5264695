#include "config/redis_url.hpp"

#include <charconv>

#include "base/format.hpp"

namespace orlo::server {
namespace {

constexpr std::string_view usage = "redis[s]://[[BENUTZER]:PASSWORT@]HOST:PORT[/DB]";

Status bad(std::string_view why) { return fail(format("--redis: %s (%s)", why, usage)); }

template <typename T>
bool number(std::string_view text, T& out, T max) {
    T v{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v > max) return false;
    out = v;
    return true;
}

}  // namespace

std::string RedisUrl::text() const {
    const bool v6 = host.find(':') != std::string::npos;
    return format("%s://%s%s%s%s%s:%d/%d", tls ? "rediss" : "redis", user, password.empty() ? (user.empty() ? "" : "@") : ":***@",
                  v6 ? "[" : "", host, v6 ? "]" : "", port, database);
}

Result<RedisUrl> parseRedisUrl(std::string_view text) {
    if (text.size() > maxRedisUrlLength) return fail(format("--redis: Adresse länger als %d Zeichen", maxRedisUrlLength));
    RedisUrl url;
    url.tls = text.starts_with("rediss://");
    if (!url.tls && !text.starts_with("redis://")) return fail(bad("keine Redis-Adresse").error());
    std::string_view rest = text.substr(url.tls ? 9 : 8);
    const std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    if (slash != std::string_view::npos) {
        const std::string_view db = rest.substr(slash + 1);
        if (!db.empty() && !number(db, url.database, 1 << 16)) return fail(bad("ungültige Datenbanknummer").error());
    }
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view userInfo = authority.substr(0, at);
        // "user:password" logs in as an ACL user; a lone word is a password,
        // as Redis before ACLs knew no user name.
        const std::size_t colon = userInfo.find(':');
        if (colon != std::string_view::npos) url.user = std::string(userInfo.substr(0, colon));
        url.password = std::string(colon == std::string_view::npos ? userInfo : userInfo.substr(colon + 1));
        for (char c : url.user) {
            if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '@') return fail(bad("ungültiger Benutzer").error());
        }
        if (!url.user.empty() && url.password.empty()) return fail(bad("Benutzer ohne Passwort").error());
        authority = authority.substr(at + 1);
    }
    std::string_view portText;
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return fail(bad("ungültiger Host").error());
        url.host = std::string(authority.substr(1, close - 1));
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return fail(bad("ungültiger Host").error());
            portText = authority.substr(close + 2);
        }
    } else {
        const std::size_t colon = authority.rfind(':');
        url.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
    }
    if (url.host.empty()) return fail(bad("Host fehlt").error());
    for (char c : url.host) {
        if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '?' || c == '#') {
            return fail(bad("ungültiger Host").error());
        }
    }
    if (!portText.empty() && (!number(portText, url.port, std::uint16_t{65535}) || url.port == 0)) {
        return fail(bad("ungültiger Port").error());
    }
    return url;
}

}  // namespace orlo::server
