#include "config.hpp"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <map>

#include <boost/asio/ip/address.hpp>
#include <nlohmann/json.hpp>

#include "accounts.hpp"
#include "client_address.hpp"
#include "base/format.hpp"
#include "origin_check.hpp"
#include "protocol/json_read.hpp"
#include "redis_fields.hpp"

#ifndef ORLO_DEFAULT_CONSOLE_DIR
#define ORLO_DEFAULT_CONSOLE_DIR "server/console"
#endif

namespace orlo::server {
namespace {

using json = nlohmann::json;

enum class Kind { Value, Flag };

struct Option {
    const char* name;  // without the leading "--"
    const char* env;
    Kind kind;
};

constexpr Option options[] = {
    {"listen", "ORLO_LISTEN", Kind::Value},
    {"data", "ORLO_SERVER_DATA", Kind::Value},
    {"db", "ORLO_SERVER_DB", Kind::Value},
    {"redis", "ORLO_REDIS", Kind::Value},
    // After "redis": it completes that address.
    {"redis-ca-file", "ORLO_REDIS_CA_FILE", Kind::Value},
    {"node-id", "ORLO_NODE_ID", Kind::Value},
    {"node-secret-file", "ORLO_NODE_SECRET_FILE", Kind::Value},
    {"release", "ORLO_RELEASE_DIR", Kind::Value},
    {"console", "ORLO_CONSOLE_DIR", Kind::Value},
    {"tls-cert", "ORLO_TLS_CERT", Kind::Value},
    {"tls-key", "ORLO_TLS_KEY", Kind::Value},
    {"allow-plain-http", "ORLO_ALLOW_PLAIN_HTTP", Kind::Flag},
    {"public-url", "ORLO_PUBLIC_URL", Kind::Value},
    {"ice-servers", "ORLO_ICE_SERVERS", Kind::Value},
    {"turn-urls", "ORLO_TURN_URLS", Kind::Value},
    {"turn-secret-file", "ORLO_TURN_SECRET_FILE", Kind::Value},
    {"turn-ttl", "ORLO_TURN_TTL", Kind::Value},
    {"code-validity", "ORLO_CODE_VALIDITY", Kind::Value},
    {"quick-no-consent", "ORLO_QUICK_NO_CONSENT", Kind::Flag},
    {"init-admin", "ORLO_INIT_ADMIN", Kind::Value},
    {"max-connections", "ORLO_MAX_CONNECTIONS", Kind::Value},
    {"trusted-proxies", "ORLO_TRUSTED_PROXIES", Kind::Value},
    {"max-connections-per-address", "ORLO_MAX_CONNECTIONS_PER_ADDRESS", Kind::Value},
};

const Option* findOption(std::string_view name) {
    for (const Option& o : options) {
        if (name == o.name) return &o;
    }
    return nullptr;
}

Result<bool> parseBool(std::string_view name, std::string_view v) {
    if (v == "1" || v == "true" || v == "yes" || v == "on") return true;
    if (v == "" || v == "0" || v == "false" || v == "no" || v == "off") return false;
    return fail(format("%s: %q ist kein Wahrheitswert", name, v));
}

// Guessing it must be out of reach: 32 characters of Base64 are 192 bits.
constexpr std::size_t minNodeSecretLength = 32;

// The first line of the secret file of option `name`, at least `minLength`
// characters long.
Result<std::string> secretFromFile(std::string_view name, const std::string& path, std::size_t minLength) {
    std::ifstream in(path, std::ios::binary);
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

Status parseListen(std::string_view v, ServerConfig& cfg) {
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
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || value > 65535 || host.empty()) {
        return fail(format("--listen: %q ist nicht HOST:PORT", v));
    }
    std::string h(host == "localhost" ? "127.0.0.1" : host);
    boost::system::error_code bad;
    boost::asio::ip::make_address(h, bad);
    if (bad) return fail(format("--listen: %q ist keine IP-Adresse", host));
    cfg.listenHost = std::move(h);
    cfg.port = static_cast<std::uint16_t>(value);
    return {};
}

Status apply(const Option& o, const std::string& v, ServerConfig& cfg) {
    const std::string_view name = o.name;
    if (o.kind == Kind::Flag) {
        auto b = parseBool(name, v);
        if (!b) return fail(b.error());
        if (name == "allow-plain-http") cfg.allowPlainHttp = *b;
        if (name == "quick-no-consent") cfg.quickNoConsent = *b;
        return {};
    }
    if (name == "listen") return parseListen(v, cfg);
    if (v.empty()) return fail(format("--%s: leerer Wert", name));
    if (name == "data") cfg.dataDir = v;
    if (name == "db") {
        auto url = parseDbUrl(v);
        if (!url) return fail(url.error());
        cfg.database = std::move(*url);
    }
    if (name == "redis") {
        auto url = parseRedisUrl(v);
        if (!url) return fail(url.error());
        cfg.redis = std::move(*url);
    }
    if (name == "redis-ca-file") {
        if (!cfg.redis || !cfg.redis->tls) return fail("--redis-ca-file gehört zu einer rediss://-Adresse in --redis");
        cfg.redis->caFile = v;
    }
    if (name == "node-id") {
        if (!validNodeId(v)) return fail(format("--node-id: %q: 1 bis 64 Zeichen aus 0-9, A-Z, a-z, _ und -", v));
        cfg.nodeId = v;
    }
    if (name == "release") cfg.releaseDir = v;
    if (name == "console") cfg.consoleDir = v;
    if (name == "tls-cert") cfg.tlsCert = v;
    if (name == "tls-key") cfg.tlsKey = v;
    if (name == "init-admin") cfg.initAdmin = v;
    if (name == "public-url") {
        std::string url = v;
        while (!url.empty() && url.back() == '/') url.pop_back();
        if (!canonicalOrigin(url.substr(0, url.find('/', url.find("//") + 2)))) {
            return fail(format("--public-url: %q ist keine http- oder https-Adresse", v));
        }
        cfg.publicUrl = std::move(url);
    }
    if (name == "ice-servers") {
        auto servers = parseIceServers(v);
        if (!servers) return fail(wrap("--ice-servers", servers.error()));
        cfg.iceServers = std::move(*servers);
    }
    if (name == "max-connections" || name == "max-connections-per-address") {
        std::size_t count = 0;
        auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), count);
        if (ec != std::errc() || end != v.data() + v.size() || count > 1000000) {
            return fail(format("--%s: %q ist keine Zahl zwischen 0 (unbegrenzt) und 1000000", name, v));
        }
        if (name == "max-connections") cfg.maxConnections = count;
        if (name == "max-connections-per-address") cfg.maxConnectionsPerAddress = count;
    }
    if (name == "trusted-proxies") {
        cfg.trustedProxies.clear();
        for (std::string_view entry : commaList(v)) {
            std::string address = canonicalAddress(entry);
            if (address.empty()) return fail(format("--trusted-proxies: %q ist keine IP-Adresse", entry));
            cfg.trustedProxies.push_back(std::move(address));
        }
    }
    if (name == "turn-urls") {
        cfg.turnUrls.clear();
        for (std::string_view url : commaList(v)) {
            if (!url.starts_with("turn:") && !url.starts_with("turns:")) {
                return fail(format("--turn-urls: %q ist keine turn:- oder turns:-Adresse", url));
            }
            cfg.turnUrls.emplace_back(url);
        }
    }
    if (name == "turn-secret-file") {
        auto secret = secretFromFile(name, v, 1);
        if (!secret) return fail(secret.error());
        cfg.turnSecret = std::move(*secret);
    }
    if (name == "node-secret-file") {
        auto secret = secretFromFile(name, v, minNodeSecretLength);
        if (!secret) return fail(secret.error());
        cfg.nodeSecret = std::move(*secret);
    }
    if (name == "turn-ttl") {
        long long seconds = 0;
        auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), seconds);
        if (ec != std::errc() || end != v.data() + v.size() || seconds < 60 || seconds > 86400) {
            return fail(format("--turn-ttl: %q ist keine Sekundenzahl zwischen 60 und 86400", v));
        }
        cfg.turnTtl = std::chrono::seconds(seconds);
    }
    if (name == "code-validity") {
        long long seconds = 0;
        auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), seconds);
        if (ec != std::errc() || end != v.data() + v.size() || seconds < 30 || seconds > 86400) {
            return fail(format("--code-validity: %q ist keine Sekundenzahl zwischen 30 und 86400", v));
        }
        cfg.codeValidity = std::chrono::seconds(seconds);
    }
    return {};
}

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

std::string ServerConfig::databaseText() const {
    return database ? "PostgreSQL " + database->where : "SQLite " + databaseFile().string();
}

std::vector<std::string> ServerConfig::extraOrigins() const {
    if (publicUrl.empty()) return {};
    const std::size_t pathStart = publicUrl.find('/', publicUrl.find("//") + 2);
    auto origin = canonicalOrigin(publicUrl.substr(0, pathStart));
    if (!origin) return {};
    return {*origin};
}

EnvLookup processEnv() {
    return [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        if (!v) return std::nullopt;
        return std::string(v);
    };
}

Result<ServerConfig> parseServeOptions(const std::vector<std::string>& args, const EnvLookup& env) {
    ServerConfig cfg;
    std::map<std::string, std::string> given;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!arg.starts_with("--")) return fail(format("unerwartetes Argument %q", arg));
        std::string name = arg.substr(2);
        std::optional<std::string> value;
        if (const std::size_t eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        const Option* o = findOption(name);
        if (!o) return fail(format("unbekannte Option --%s", name));
        if (!value) {
            if (o->kind == Kind::Flag) {
                value = "1";
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                return fail(format("--%s braucht einen Wert", name));
            }
        }
        given[name] = *value;
    }
    for (const Option& o : options) {
        std::optional<std::string> value;
        if (auto it = given.find(o.name); it != given.end()) {
            value = it->second;
        } else {
            value = env(o.env);
            // An empty variable counts as unset.
            if (value && value->empty()) value.reset();
        }
        if (!value) continue;
        if (auto st = apply(o, *value, cfg); !st) return fail(st.error());
    }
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

std::string usageText() {
    return R"(Aufruf:
  orlo-server [serve] [Optionen]    den Server starten
  orlo-server user add|passwd NAME [--data ORDNER | --db URL]
                                    einen Techniker anlegen, sein Passwort ändern; das
                                    Passwort kommt vom Terminal oder aus ORLO_TECH_PASSWORD
  orlo-server user remove|disable|enable NAME [--data ORDNER | --db URL]
                                    einen Techniker löschen, sperren, entsperren
  orlo-server user list [--data ORDNER | --db URL]
                                    die Techniker zeigen
                                    Ändern, Sperren und Löschen beenden die Anmeldungen des
                                    Technikers und schließen seine Konsolen, auch im
                                    laufenden Server
  orlo-server release keygen SCHLÜSSELDATEI
                                    ein Schlüsselpaar für signierte Agenten-Versionen erzeugen;
                                    gibt den öffentlichen Schlüssel aus
  orlo-server release sign --key SCHLÜSSELDATEI PROGRAMM VERSION
                                    PROGRAMM als VERSION signieren; schreibt version und
                                    signature in seinen Ordner
  orlo-server --version | --help

Optionen von serve (Umgebungsvariable in Klammern):
  --listen HOST:PORT        Adresse des Servers, Vorgabe 127.0.0.1:8080 (ORLO_LISTEN)
  --data ORDNER             Datenordner mit der Datenbank, Vorgabe ./server-data (ORLO_SERVER_DATA)
  --db URL                  PostgreSQL statt der SQLite-Datei im Datenordner:
                            postgres://BENUTZER@HOST:PORT/DATENBANK (ORLO_SERVER_DB); das
                            Passwort besser in ~/.pgpass oder PGPASSWORD als in der URL
  --redis URL               mehrere Knoten: gemeinsamer Zustand (Support-Codes, Anmeldungen,
                            Anmeldesperren, verbundene Geräte) und Nachrichten zwischen den
                            Knoten in Redis: redis://[[BENUTZER]:PASSWORT@]HOST:PORT[/DB],
                            rediss://… mit TLS (ORLO_REDIS); nur mit --db
  --redis-ca-file DATEI     CA des Zertifikats von Redis bei rediss://, Vorgabe die
                            Zertifizierungsstellen des Systems (ORLO_REDIS_CA_FILE)
  --node-id NAME            Name dieses Knotens, Vorgabe zufällig (ORLO_NODE_ID)
  --node-secret-file DATEI  gemeinsames Geheimnis aller Knoten, mit dem sie ihre Nachrichten
                            unterschreiben: erste Zeile der Datei, mindestens 32 Zeichen;
                            nötig mit --redis (ORLO_NODE_SECRET_FILE)
  --release ORDNER          OrloSupport.exe und die Datei version, Vorgabe DATA/release (ORLO_RELEASE_DIR)
  --console ORDNER          Dateien der Konsole (ORLO_CONSOLE_DIR)
  --tls-cert DATEI          TLS-Zertifikat (PEM), mit --tls-key (ORLO_TLS_CERT)
  --tls-key DATEI           privater Schlüssel (PEM) (ORLO_TLS_KEY)
  --allow-plain-http        HTTP ohne TLS auch außerhalb von Loopback, etwa hinter einem
                            TLS-Proxy (ORLO_ALLOW_PLAIN_HTTP=1)
  --public-url URL          öffentliche Adresse des Servers (ORLO_PUBLIC_URL)
  --ice-servers JSON        STUN/TURN-Server als JSON-Liste, Vorgabe keine (ORLO_ICE_SERVERS)
  --turn-urls URL,…         TURN-Server (turn:HOST:PORT …), die mit --turn-secret-file für jede
                            Sitzung eigene, kurzlebige Zugangsdaten bekommen (ORLO_TURN_URLS)
  --turn-secret-file DATEI  gemeinsames Geheimnis des TURN-Servers (static-auth-secret von
                            coturn), erste Zeile der Datei (ORLO_TURN_SECRET_FILE)
  --turn-ttl SEKUNDEN       Gültigkeit der TURN-Zugangsdaten, Vorgabe 43200 (ORLO_TURN_TTL)
  --code-validity SEKUNDEN  Gültigkeit der Support-Codes, Vorgabe 600 (ORLO_CODE_VALIDITY)
  --quick-no-consent        Schnellhilfe-Sitzungen ohne Zustimmung des Kunden
                            (ORLO_QUICK_NO_CONSENT=1)
  --init-admin NAME         in einem neuen Datenordner einen Techniker mit einem einmal
                            angezeigten Passwort anlegen (ORLO_INIT_ADMIN)
  --max-connections N       höchstens N offene Verbindungen, 0 unbegrenzt, Vorgabe 10000
                            (ORLO_MAX_CONNECTIONS)
  --max-connections-per-address N
                            höchstens N offene Verbindungen je Client-Adresse, 0 unbegrenzt;
                            Vorgabe 64, mit --allow-plain-http unbegrenzt (hinter einem Proxy
                            haben alle Clients dessen Adresse) (ORLO_MAX_CONNECTIONS_PER_ADDRESS)
  --trusted-proxies ADR,…   Reverse-Proxys, deren X-Forwarded-For die Client-Adresse nennt,
                            etwa 127.0.0.1 (ORLO_TRUSTED_PROXIES)
)";
}

}  // namespace orlo::server
