#include "store/db_url.hpp"

#include <memory>
#include <vector>

#include <libpq-fe.h>

#include "base/format.hpp"

namespace orlo::server {
namespace {

constexpr std::string_view usage = "postgres://BENUTZER:PASSWORT@HOST:PORT/DATENBANK";

// The passwords as written in `url`, found even when the rest is malformed:
// libpq's complaints quote the address or its parts.
std::vector<std::string_view> passwordsIn(std::string_view url) {
    std::vector<std::string_view> out;
    const std::size_t scheme = url.find("://");
    const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
    const std::size_t authorityEnd = std::min(url.find_first_of("/?#", start), url.size());
    const std::string_view authority = url.substr(start, authorityEnd - start);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view user = authority.substr(0, at);
        if (const std::size_t colon = user.find(':'); colon != std::string_view::npos) {
            out.push_back(user.substr(colon + 1));
        }
    }
    // password=… among the parameters, and a conninfo string's password=…
    for (std::size_t p = url.find("password="); p != std::string_view::npos; p = url.find("password=", p + 1)) {
        const std::size_t value = p + 9;
        const std::size_t end = std::min(url.find_first_of("&# ", value), url.size());
        out.push_back(url.substr(value, end - value));
    }
    return out;
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

std::string withoutPassword(std::string message, std::string_view url) {
    for (std::string_view secret : passwordsIn(url)) {
        if (secret.empty()) continue;
        for (std::size_t p = message.find(secret); p != std::string::npos; p = message.find(secret, p + 3)) {
            message.replace(p, secret.size(), "***");
        }
    }
    return message;
}

Result<DbUrl> parseDbUrl(std::string_view text) {
    if (text.size() > maxDbUrlLength) return fail(format("--db: Adresse länger als %d Zeichen", maxDbUrlLength));
    if (!text.starts_with("postgres://") && !text.starts_with("postgresql://")) {
        return fail(format("--db: keine PostgreSQL-Adresse (%s)", usage));
    }
    const std::string url(text);
    if (url.find('\0') != std::string::npos) return fail(format("--db: keine PostgreSQL-Adresse (%s)", usage));
    char* error = nullptr;
    std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(PQconninfoParse(url.c_str(), &error),
                                                                        &PQconninfoFree);
    if (!options) {
        std::string why = error ? trimmed(error) : "kein Speicher";
        PQfreemem(error);
        return fail(format("--db: ungültige PostgreSQL-Adresse (%s): %s", usage, withoutPassword(why, text)));
    }
    std::string host, port, dbname, user;
    for (const PQconninfoOption* o = options.get(); o->keyword; ++o) {
        if (!o->val) continue;
        const std::string_view keyword = o->keyword;
        if (keyword == "host" || keyword == "hostaddr") host = o->val;
        if (keyword == "port") port = o->val;
        if (keyword == "dbname") dbname = o->val;
        if (keyword == "user") user = o->val;
    }
    // libpq's own defaults apply to what the address leaves out.
    DbUrl out{url, host.empty() ? "localhost" : host};
    if (!port.empty()) out.where += ":" + port;
    out.where += "/" + (dbname.empty() ? user : dbname);
    return out;
}

}  // namespace orlo::server
