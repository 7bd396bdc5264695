#include "cli/serve_options.hpp"

#include <charconv>
#include <fstream>

#include <boost/asio/ip/address.hpp>
#include <nlohmann/json.hpp>

#include "base/format.hpp"
#include "protocol/json_read.hpp"
#include "state/node_bus.hpp"
#include "store/accounts.hpp"
#include "util/origin_check.hpp"
#include "web/client_address.hpp"

#ifndef ORLO_DEFAULT_CONSOLE_DIR
#define ORLO_DEFAULT_CONSOLE_DIR "server/console"
#endif

namespace orlo::server {
namespace {

using json = nlohmann::json;

// The entries of "a,b,c".
std::vector<std::string_view> commaList(std::string_view v) {
    std::vector<std::string_view> out;
    while (!v.empty()) {
        const std::size_t comma = v.find(',');
        out.push_back(v.substr(0, comma));
        v = comma == std::string_view::npos ? std::string_view() : v.substr(comma + 1);
    }
    return out;
}

// A whole number in [min, max], or none.
template <class Number>
std::optional<Number> numberIn(std::string_view v, Number min, Number max) {
    Number n{};
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || end != v.data() + v.size() || n < min || n > max) return std::nullopt;
    return n;
}

Status takeListen(std::string_view v, ServerConfig& cfg) {
    std::string_view host;
    std::string_view port;
    if (v.starts_with("[")) {
        const std::size_t close = v.find("]:");
        if (close == std::string_view::npos) return fail(format("--listen: %q ist nicht HOST:PORT", v));
        host = v.substr(1, close - 1);
        port = v.substr(close + 2);
    } else {
        const std::size_t colon = v.rfind(':');
        if (colon == std::string_view::npos) return fail(format("--listen: %q ist nicht HOST:PORT", v));
        host = v.substr(0, colon);
        port = v.substr(colon + 1);
    }
    const auto value = numberIn<unsigned>(port, 0, 65535);
    if (!value || host.empty()) return fail(format("--listen: %q ist nicht HOST:PORT", v));
    std::string h(host == "localhost" ? "127.0.0.1" : host);
    boost::system::error_code bad;
    boost::asio::ip::make_address(h, bad);
    if (bad) return fail(format("--listen: %q ist keine IP-Adresse", host));
    cfg.listenHost = std::move(h);
    cfg.port = static_cast<std::uint16_t>(*value);
    return {};
}

Status takeDb(std::string_view v, ServerConfig& cfg) {
    auto url = parseDbUrl(v);
    if (!url) return fail(url.error());
    cfg.database = std::move(*url);
    return {};
}

Status takeRedis(std::string_view v, ServerConfig& cfg) {
    auto url = parseRedisUrl(v);
    if (!url) return fail(url.error());
    cfg.redis = std::move(*url);
    return {};
}

Status takeNodeId(std::string_view v, ServerConfig& cfg) {
    if (!validNodeId(v)) return fail(format("--node-id: %q: 1 bis 64 Zeichen aus 0-9, A-Z, a-z, _ und -", v));
    cfg.nodeId = v;
    return {};
}

Status takePublicUrl(std::string_view v, ServerConfig& cfg) {
    std::string url(v);
    while (!url.empty() && url.back() == '/') url.pop_back();
    if (!canonicalOrigin(url.substr(0, url.find('/', url.find("//") + 2)))) {
        return fail(format("--public-url: %q ist keine http- oder https-Adresse", v));
    }
    cfg.publicUrl = std::move(url);
    return {};
}

Status takeIceServers(std::string_view v, ServerConfig& cfg) {
    auto servers = parseIceServers(v);
    if (!servers) return fail(wrap("--ice-servers", servers.error()));
    cfg.iceServers = std::move(*servers);
    return {};
}

Status takeTurnUrls(std::string_view v, ServerConfig& cfg) {
    cfg.turnUrls.clear();
    for (std::string_view url : commaList(v)) {
        if (!url.starts_with("turn:") && !url.starts_with("turns:")) {
            return fail(format("--turn-urls: %q ist keine turn:- oder turns:-Adresse", url));
        }
        cfg.turnUrls.emplace_back(url);
    }
    return {};
}

// Guessing it must be out of reach: 32 characters of Base64 are 192 bits.
constexpr std::size_t minNodeSecretLength = 32;

// The first line of the secret file of option `name`, at least `minLength`
// characters long.
Result<std::string> secretFromFile(std::string_view name, std::string_view path, std::size_t minLength) {
    std::ifstream in{std::string(path), std::ios::binary};
    std::string secret;
    std::getline(in, secret);
    if (!in && !in.eof()) return fail(format("--%s: %s nicht lesbar", name, path));
    while (!secret.empty() && (secret.back() == '\r' || secret.back() == ' ')) secret.pop_back();
    if (secret.empty()) return fail(format("--%s: %s ist leer oder nicht lesbar", name, path));
    if (secret.size() < minLength) {
        return fail(format("--%s: %s: das Geheimnis braucht mindestens %d Zeichen", name, path, minLength));
    }
    return secret;
}

Status takeTurnSecretFile(std::string_view v, ServerConfig& cfg) {
    auto secret = secretFromFile("turn-secret-file", v, 1);
    if (!secret) return fail(secret.error());
    cfg.turnSecret = std::move(*secret);
    return {};
}

Status takeNodeSecretFile(std::string_view v, ServerConfig& cfg) {
    auto secret = secretFromFile("node-secret-file", v, minNodeSecretLength);
    if (!secret) return fail(secret.error());
    cfg.nodeSecret = std::move(*secret);
    return {};
}

Status takeRedisCaFile(std::string_view v, ServerConfig& cfg) {
    if (!cfg.redis || !cfg.redis->tls) return fail("--redis-ca-file gehört zu einer rediss://-Adresse in --redis");
    cfg.redis->caFile = v;
    return {};
}

Status takeTurnTtl(std::string_view v, ServerConfig& cfg) {
    auto seconds = numberIn<long long>(v, 60, 86400);
    if (!seconds) return fail(format("--turn-ttl: %q ist keine Sekundenzahl zwischen 60 und 86400", v));
    cfg.turnTtl = std::chrono::seconds(*seconds);
    return {};
}

Status takeCodeValidity(std::string_view v, ServerConfig& cfg) {
    auto seconds = numberIn<long long>(v, 30, 86400);
    if (!seconds) return fail(format("--code-validity: %q ist keine Sekundenzahl zwischen 30 und 86400", v));
    cfg.codeValidity = std::chrono::seconds(*seconds);
    return {};
}

Result<std::size_t> connectionCount(std::string_view name, std::string_view v) {
    auto count = numberIn<std::size_t>(v, 0, 1000000);
    if (!count) return fail(format("--%s: %q ist keine Zahl zwischen 0 (unbegrenzt) und 1000000", name, v));
    return *count;
}

Status takeMaxConnections(std::string_view v, ServerConfig& cfg) {
    auto count = connectionCount("max-connections", v);
    if (!count) return fail(count.error());
    cfg.maxConnections = *count;
    return {};
}

Status takeMaxConnectionsPerAddress(std::string_view v, ServerConfig& cfg) {
    auto count = connectionCount("max-connections-per-address", v);
    if (!count) return fail(count.error());
    cfg.maxConnectionsPerAddress = *count;
    return {};
}

Status takeTrustedProxies(std::string_view v, ServerConfig& cfg) {
    cfg.trustedProxies.clear();
    for (std::string_view entry : commaList(v)) {
        std::string address = canonicalAddress(entry);
        if (address.empty()) return fail(format("--trusted-proxies: %q ist keine IP-Adresse", entry));
        cfg.trustedProxies.push_back(std::move(address));
    }
    return {};
}

// Options whose value is a text kept as it is.
template <auto Member>
Status takeText(std::string_view v, ServerConfig& cfg) {
    cfg.*Member = v;
    return {};
}

using Row = Option<ServerConfig>;

// In this order the values are taken; a value is checked alone, the
// combinations afterwards.
constexpr Row serveRows[] = {
    {.name = "listen", .env = "ORLO_LISTEN", .valueName = "HOST:PORT", .byDefault = "127.0.0.1:8080",
     .help = "Adresse des Servers",
     .doc = "the address to listen on; plain HTTP is refused on any address but loopback unless "
            "`--allow-plain-http` (behind a TLS proxy)",
     .take = takeListen},
    {.name = "data", .env = "ORLO_SERVER_DATA", .valueName = "ORDNER", .byDefault = "./server-data",
     .help = "Datenordner mit der Datenbank",
     .doc = "data folder (created with mode 0700): `orlo.db`, and `release/` with `OrloSupport.exe`, a text file "
            "`version` and, when signed, `signature` unless `--release` names another folder",
     .take = takeText<&ServerConfig::dataDir>},
    {.name = "db", .env = "ORLO_SERVER_DB", .valueName = "URL",
     .help = "PostgreSQL statt der SQLite-Datei im Datenordner:\npostgres://BENUTZER@HOST:PORT/DATENBANK; das "
             "Passwort besser in\n~/.pgpass oder PGPASSWORD als in der URL",
     .doc = "PostgreSQL instead of `orlo.db`: `postgres://USER@HOST:PORT/DATABASE` (libpq's URL form, parameters "
            "such as `?sslmode=verify-full` included). Put the password into `~/.pgpass` or `PGPASSWORD` rather "
            "than the URL, which other local users can see in the process list; log lines name only host, port "
            "and database",
     .take = takeDb},
    {.name = "redis", .env = "ORLO_REDIS", .valueName = "URL",
     .help = "mehrere Knoten: gemeinsamer Zustand (Support-Codes, Anmeldungen,\nAnmeldesperren, verbundene "
             "Geräte) und Nachrichten zwischen den\nKnoten in Redis: redis://[[BENUTZER]:PASSWORT@]HOST:PORT[/DB],"
             "\nrediss://… mit TLS; nur mit --db",
     .doc = "several nodes share support codes, logins, login limits and connected devices in Redis and send "
            "each other messages through it: `redis://[[USER]:PASSWORD@]HOST:PORT[/DB]`, `rediss://…` with TLS; "
            "only with `--db` and `--node-secret-file`; see \"Running several nodes\"",
     .take = takeRedis},
    // After "redis": it completes that address.
    {.name = "redis-ca-file", .env = "ORLO_REDIS_CA_FILE", .valueName = "DATEI",
     .help = "CA des Zertifikats von Redis bei rediss://, Vorgabe die\nZertifizierungsstellen des Systems",
     .doc = "the certificate authority of Redis's certificate with `rediss://`; by default the system's",
     .take = takeRedisCaFile},
    {.name = "node-id", .env = "ORLO_NODE_ID", .valueName = "NAME",
     .help = "Name dieses Knotens, Vorgabe zufällig",
     .doc = "the node's name among several (1 to 64 of `0-9A-Za-z_-`); random when not given",
     .take = takeNodeId},
    {.name = "node-secret-file", .env = "ORLO_NODE_SECRET_FILE", .valueName = "DATEI",
     .help = "gemeinsames Geheimnis aller Knoten, mit dem sie ihre Nachrichten\nunterschreiben: erste Zeile der "
             "Datei, mindestens 32 Zeichen;\nnötig mit --redis",
     .doc = "the secret all nodes share to seal their messages to each other: the file's first line, at least 32 "
            "characters; needed with `--redis`",
     .take = takeNodeSecretFile},
    {.name = "release", .env = "ORLO_RELEASE_DIR", .valueName = "ORDNER", .byDefault = "DATA/release",
     .help = "OrloSupport.exe und die Datei version",
     .doc = "the agent build offered for self-update: `OrloSupport.exe`, `version` and, when signed, `signature`",
     .take = takeText<&ServerConfig::releaseDir>},
    {.name = "console", .env = "ORLO_CONSOLE_DIR", .valueName = "ORDNER",
     .help = "Dateien der Konsole",
     .doc = "the console's files; by default those of the source tree the server was built from",
     .take = takeText<&ServerConfig::consoleDir>},
    {.name = "tls-cert", .env = "ORLO_TLS_CERT", .valueName = "DATEI",
     .help = "TLS-Zertifikat (PEM), mit --tls-key",
     .doc = "PEM certificate chain, with `--tls-key`: the server speaks HTTPS/WSS itself; cookies get `Secure`; "
            "SIGHUP loads renewed files",
     .take = takeText<&ServerConfig::tlsCert>},
    {.name = "tls-key", .env = "ORLO_TLS_KEY", .valueName = "DATEI",
     .help = "privater Schlüssel (PEM)",
     .doc = "the certificate's private key (PEM)",
     .take = takeText<&ServerConfig::tlsKey>},
    {.name = "allow-plain-http", .env = "ORLO_ALLOW_PLAIN_HTTP",
     .help = "HTTP ohne TLS auch außerhalb von Loopback, etwa hinter einem\nTLS-Proxy",
     .doc = "plain HTTP on an address other than loopback, for a server behind a TLS proxy",
     .flag = &ServerConfig::allowPlainHttp},
    {.name = "public-url", .env = "ORLO_PUBLIC_URL", .valueName = "URL",
     .help = "öffentliche Adresse des Servers",
     .doc = "the address browsers and agents use; with `https://` enrolled agents are told to use it, and its "
            "origin may open the console",
     .take = takePublicUrl},
    {.name = "ice-servers", .env = "ORLO_ICE_SERVERS", .valueName = "JSON",
     .help = "STUN/TURN-Server als JSON-Liste, Vorgabe keine",
     .doc = "STUN/TURN servers for sessions, e.g. `[{\"urls\":\"stun:stun.example:3478\"}]`; none by default "
            "(LAN, loopback). Static TURN credentials here reach every customer; prefer `--turn-urls`",
     .take = takeIceServers},
    {.name = "turn-urls", .env = "ORLO_TURN_URLS", .valueName = "URL,…",
     .help = "TURN-Server (turn:HOST:PORT …), die mit --turn-secret-file für jede\nSitzung eigene, kurzlebige "
             "Zugangsdaten bekommen",
     .doc = "TURN servers with a shared secret: each session gets its own credentials, valid for `--turn-ttl`; "
            "see \"TURN\"",
     .take = takeTurnUrls},
    {.name = "turn-secret-file", .env = "ORLO_TURN_SECRET_FILE", .valueName = "DATEI",
     .help = "gemeinsames Geheimnis des TURN-Servers (static-auth-secret von\ncoturn), erste Zeile der Datei",
     .doc = "the TURN server's shared secret (coturn's `static-auth-secret`), the file's first line",
     .take = takeTurnSecretFile},
    {.name = "turn-ttl", .env = "ORLO_TURN_TTL", .valueName = "SEKUNDEN", .byDefault = "43200",
     .help = "Gültigkeit der TURN-Zugangsdaten",
     .doc = "lifetime of a session's TURN credentials, 60 to 86400 seconds",
     .take = takeTurnTtl},
    {.name = "code-validity", .env = "ORLO_CODE_VALIDITY", .valueName = "SEKUNDEN", .byDefault = "600",
     .help = "Gültigkeit der Support-Codes",
     .doc = "lifetime of a support code, 30 to 86400 seconds",
     .take = takeCodeValidity},
    {.name = "quick-no-consent", .env = "ORLO_QUICK_NO_CONSENT",
     .help = "Schnellhilfe-Sitzungen ohne Zustimmung des Kunden",
     .doc = "quick-mode sessions start without asking the customer (the default asks); only for unattended demo "
            "machines",
     .flag = &ServerConfig::quickNoConsent},
    {.name = "init-admin", .env = "ORLO_INIT_ADMIN", .valueName = "NAME",
     .help = "in einem neuen Datenordner einen Techniker mit einem einmal\nangezeigten Passwort anlegen",
     .doc = "in a data folder without technicians: create NAME with a random one-time password, printed once "
            "when standard output is a terminal, else written to `init-admin-password.txt` (mode 0600) in the "
            "data folder",
     .take = takeText<&ServerConfig::initAdmin>},
    {.name = "max-connections", .env = "ORLO_MAX_CONNECTIONS", .valueName = "N", .byDefault = "10000",
     .help = "höchstens N offene Verbindungen, 0 unbegrenzt",
     .doc = "open connections at most (0: no cap)",
     .take = takeMaxConnections},
    {.name = "max-connections-per-address", .env = "ORLO_MAX_CONNECTIONS_PER_ADDRESS", .valueName = "N",
     .byDefault = "64",
     .help = "höchstens N offene Verbindungen je Client-Adresse, 0 unbegrenzt;\nmit --allow-plain-http ohne "
             "Vorgabe unbegrenzt (hinter einem Proxy\nhaben alle Clients dessen Adresse)",
     .doc = "open connections from one client address at most (0: no cap); with `--allow-plain-http` none "
            "unless set, since behind a proxy every client has the proxy's address",
     .take = takeMaxConnectionsPerAddress},
    {.name = "trusted-proxies", .env = "ORLO_TRUSTED_PROXIES", .valueName = "ADR,…",
     .help = "Reverse-Proxys, deren X-Forwarded-For die Client-Adresse nennt,\netwa 127.0.0.1",
     .doc = "reverse proxies (IP addresses) whose `X-Forwarded-For` names the client for login limits and log "
            "lines",
     .take = takeTrustedProxies},
};

Status checkCombination(const ServerConfig& cfg) {
    // Nodes with a database each would share sessions but not technicians.
    if (cfg.redis && !cfg.database) return fail("--redis gehört zu --db: mehrere Knoten teilen eine PostgreSQL-Datenbank");
    // Without it, whoever reaches Redis could speak for a node.
    if (cfg.redis && cfg.nodeSecret.empty()) {
        return fail("--redis braucht --node-secret-file: das gemeinsame Geheimnis der Knoten");
    }
    if (cfg.tlsCert.empty() != cfg.tlsKey.empty()) {
        return fail("--tls-cert und --tls-key gehören zusammen");
    }
    if (!cfg.tls() && !cfg.allowPlainHttp && !isLoopbackHost(cfg.listenHost)) {
        return fail(format("Unverschlüsseltes HTTP auf %s: nur auf Loopback erlaubt; --tls-cert/--tls-key angeben "
                           "oder --allow-plain-http setzen (hinter einem TLS-Proxy)",
                           cfg.listenHost));
    }
    if (cfg.turnUrls.empty() != cfg.turnSecret.empty()) {
        return fail("--turn-urls und --turn-secret-file gehören zusammen");
    }
    if (!cfg.initAdmin.empty() && !validTechName(cfg.initAdmin)) {
        return fail(format("--init-admin: ungültiger Name %q", cfg.initAdmin));
    }
    return {};
}

}  // namespace

std::span<const Option<ServerConfig>> serveOptions() { return serveRows; }

const Option<ServerConfig>& serveOption(std::string_view name) {
    for (const Row& row : serveRows) {
        if (row.name == name) return row;
    }
    std::abort();  // a name of this file's own table
}

Result<ServerConfig> parseServeOptions(const std::vector<std::string>& args, const EnvLookup& env) {
    ServerConfig cfg;
    auto rest = parseOptions(serveOptions(), args, env, cfg);
    if (!rest) return fail(rest.error());
    if (!rest->empty()) return fail(format("unerwartetes Argument %q", rest->front()));
    if (cfg.consoleDir.empty()) cfg.consoleDir = ORLO_DEFAULT_CONSOLE_DIR;
    if (auto st = checkCombination(cfg); !st) return fail(st.error());
    return cfg;
}

Result<std::vector<ICEServer>> parseIceServers(std::string_view text) {
    json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_array()) return fail("keine JSON-Liste");
    std::vector<ICEServer> out;
    for (const json& entry : doc) {
        if (!entry.is_object()) return fail("Eintrag ist kein Objekt");
        ICEServer server;
        const json* urls = jsonread::member(entry, "urls");
        if (urls && urls->is_string()) {
            server.URLs.push_back(urls->get<std::string>());
        } else if (urls && urls->is_array()) {
            for (const json& u : *urls) {
                if (!u.is_string()) return fail("\"urls\" enthält keinen Text");
                server.URLs.push_back(u.get<std::string>());
            }
        } else {
            return fail("\"urls\" fehlt");
        }
        if (server.URLs.empty()) return fail("\"urls\" ist leer");
        for (const std::string& url : server.URLs) {
            if (!url.starts_with("stun:") && !url.starts_with("stuns:") && !url.starts_with("turn:") &&
                !url.starts_with("turns:")) {
                return fail(format("%q ist keine STUN- oder TURN-Adresse", url));
            }
        }
        if (auto st = jsonread::field(entry, "username", server.Username, jsonread::text); !st) return fail(st.error());
        if (auto st = jsonread::field(entry, "credential", server.Credential, jsonread::text); !st) {
            return fail(st.error());
        }
        out.push_back(std::move(server));
    }
    return out;
}

bool isLoopbackHost(std::string_view host) {
    if (host == "localhost") return true;
    boost::system::error_code ec;
    auto address = boost::asio::ip::make_address(std::string(host), ec);
    return !ec && address.is_loopback();
}

}  // namespace orlo::server
