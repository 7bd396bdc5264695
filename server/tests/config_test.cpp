#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

#include "cli/serve_options.hpp"
#include "cli/usage.hpp"
#include "config/config.hpp"
#include "hub/turn_credentials.hpp"
#include "support/temp_dir.hpp"

namespace orlo::server {
namespace {

using namespace std::chrono_literals;

EnvLookup envOf(std::map<std::string, std::string> vars) {
    return [vars](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

TEST(Config, DefaultsAreLoopbackWithConsentAndNoIceServers) {
    auto cfg = parseServeOptions({}, envOf({}));
    ASSERT_TRUE(cfg) << cfg.error().message();
    EXPECT_EQ(cfg->listenHost, "127.0.0.1");
    EXPECT_EQ(cfg->port, 8080);
    EXPECT_FALSE(cfg->quickNoConsent);
    EXPECT_TRUE(cfg->iceServers.empty());
    EXPECT_EQ(cfg->codeValidity, Duration(10min));
    EXPECT_EQ(cfg->release(), cfg->dataDir / "release");
    EXPECT_FALSE(cfg->tls());
}

TEST(Config, OptionsWinOverTheEnvironment) {
    auto cfg = parseServeOptions({"--data", "/srv/a", "--quick-no-consent", "--code-validity=120"},
                                 envOf({{"ORLO_SERVER_DATA", "/srv/b"},
                                        {"ORLO_LISTEN", "[::1]:9000"},
                                        {"ORLO_PUBLIC_URL", "https://support.example/"}}));
    ASSERT_TRUE(cfg) << cfg.error().message();
    EXPECT_EQ(cfg->dataDir, "/srv/a");
    EXPECT_TRUE(cfg->quickNoConsent);
    EXPECT_EQ(cfg->codeValidity, Duration(120s));
    EXPECT_EQ(cfg->listenHost, "::1");
    EXPECT_EQ(cfg->port, 9000);
    EXPECT_EQ(cfg->publicUrl, "https://support.example");
    EXPECT_TRUE(cfg->secureCookies());
    EXPECT_EQ(cfg->extraOrigins(), std::vector<std::string>{"https://support.example"});
}

TEST(Config, PostgresComesFromTheOptionOrTheEnvironmentAndABadAddressStopsTheStart) {
    EXPECT_FALSE(parseServeOptions({}, envOf({})).value().database);
    auto cfg = parseServeOptions({}, envOf({{"ORLO_SERVER_DB", "postgres://orlo:geheim99@db.example/orlo"}}));
    ASSERT_TRUE(cfg) << cfg.error().message();
    ASSERT_TRUE(cfg->database);
    EXPECT_EQ(cfg->databaseText(), "PostgreSQL db.example/orlo");
    auto bad = parseServeOptions({"--db=postgres://orlo:geheim99@[::1/orlo"}, envOf({}));
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message().starts_with("--db: ungültige PostgreSQL-Adresse")) << bad.error().message();
    EXPECT_EQ(bad.error().message().find("geheim99"), std::string::npos);
}

TEST(Config, SeveralNodesNeedPostgresANodeSecretAndANodeNameOfSafeCharacters) {
    test::TempDir dir;
    const std::string secretFile = (dir.path() / "node-secret").string();
    const std::string shortFile = (dir.path() / "short").string();
    std::ofstream(secretFile) << std::string(32, 'k') << "\n";
    std::ofstream(shortFile) << std::string(31, 'k') << "\n";
    const auto db = std::pair<std::string, std::string>{"ORLO_SERVER_DB", "postgres://orlo@db.example/orlo"};
    auto cfg = parseServeOptions({"--node-id", "node-1"}, envOf({db,
                                                                {"ORLO_REDIS", "redis://:geheim99@r.example:7000/2"},
                                                                {"ORLO_NODE_SECRET_FILE", secretFile}}));
    ASSERT_TRUE(cfg) << cfg.error().message();
    ASSERT_TRUE(cfg->redis);
    EXPECT_EQ(cfg->redis->text(), "redis://:***@r.example:7000/2");
    EXPECT_EQ(cfg->redis->password, "geheim99");
    EXPECT_EQ(cfg->nodeId, "node-1");
    EXPECT_EQ(cfg->nodeSecret, std::string(32, 'k'));
    EXPECT_FALSE(parseServeOptions({}, envOf({})).value().redis);
    auto tls = parseServeOptions({"--redis-ca-file", "/etc/orlo/redis-ca.pem", "--redis", "rediss://orlo:pw@r.example",
                                  "--db", db.second, "--node-secret-file", secretFile},
                                 envOf({}));
    ASSERT_TRUE(tls) << tls.error().message();
    EXPECT_TRUE(tls->redis->tls);
    EXPECT_EQ(tls->redis->user, "orlo");
    EXPECT_EQ(tls->redis->caFile, "/etc/orlo/redis-ca.pem");
    struct Case {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"--redis", "redis://r.example"}, "--redis gehört zu --db: mehrere Knoten teilen eine PostgreSQL-Datenbank"},
        {{"--redis", "redis://:geheim99@r.example:0", "--db", db.second}, "--redis: ungültiger Port (redis[s]://[[BENUTZER]:PASSWORT@]HOST:PORT[/DB])"},
        {{"--node-id", "knoten 1"}, "--node-id: \"knoten 1\": 1 bis 64 Zeichen aus 0-9, A-Z, a-z, _ und -"},
        {{"--redis", "redis://r.example", "--db", db.second},
         "--redis braucht --node-secret-file: das gemeinsame Geheimnis der Knoten"},
        {{"--redis", "redis://r.example", "--db", db.second, "--node-secret-file", secretFile, "--redis-ca-file", "ca.pem"},
         "--redis-ca-file gehört zu einer rediss://-Adresse in --redis"},
        {{"--node-secret-file", shortFile},
         "--node-secret-file: " + shortFile + ": das Geheimnis braucht mindestens 32 Zeichen"},
    };
    for (const Case& c : cases) {
        auto bad = parseServeOptions(c.args, envOf({}));
        ASSERT_FALSE(bad) << c.args[0];
        EXPECT_EQ(bad.error().message(), c.error);
    }
}

TEST(Config, PlainHttpOnlyOnLoopbackUnlessAllowed) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
    } cases[] = {
        {{"--listen", "127.0.0.1:80"}, true},
        {{"--listen", "localhost:80"}, true},
        {{"--listen", "[::1]:80"}, true},
        {{"--listen", "0.0.0.0:80"}, false},
        {{"--listen", "192.168.1.5:80"}, false},
        {{"--listen", "0.0.0.0:80", "--allow-plain-http"}, true},
        {{"--listen", "0.0.0.0:443", "--tls-cert", "c.pem", "--tls-key", "k.pem"}, true},
        {{"--tls-cert", "c.pem"}, false},
        {{"--listen", "support.example:80"}, false},
        {{"--listen", "127.0.0.1"}, false},
        {{"--listen", "127.0.0.1:70000"}, false},
        {{"--bogus"}, false},
        {{"--data"}, false},
        {{"stray"}, false},
        {{"--code-validity", "5"}, false},
        {{"--public-url", "ftp://x"}, false},
        {{"--init-admin", " admin"}, false},
        {{"--max-connections", "500"}, true},
        {{"--max-connections", "viele"}, false},
        {{"--max-connections", "-1"}, false},
        {{"--max-connections-per-address", "0"}, true},
        {{"--max-connections-per-address", "2000000"}, false},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        EXPECT_EQ(static_cast<bool>(parseServeOptions(c.args, envOf({}))), c.ok) << joined;
    }
    EXPECT_TRUE(parseServeOptions({"--listen", "0.0.0.0:80"}, envOf({{"ORLO_ALLOW_PLAIN_HTTP", "1"}})));
    EXPECT_FALSE(parseServeOptions({"--listen", "0.0.0.0:80"}, envOf({{"ORLO_ALLOW_PLAIN_HTTP", "0"}})));
    EXPECT_FALSE(parseServeOptions({}, envOf({{"ORLO_QUICK_NO_CONSENT", "vielleicht"}})));
}

TEST(Config, IceServersFromJson) {
    auto servers = parseIceServers(
        R"([{"urls":"stun:stun.example:3478"},{"urls":["turn:turn.example:3478?transport=udp","turns:turn.example"],"username":"u","credential":"c"}])");
    ASSERT_TRUE(servers) << servers.error().message();
    ASSERT_EQ(servers->size(), 2u);
    EXPECT_EQ((*servers)[0].URLs, std::vector<std::string>{"stun:stun.example:3478"});
    EXPECT_EQ((*servers)[1].URLs.size(), 2u);
    EXPECT_EQ((*servers)[1].Username, "u");
    EXPECT_EQ((*servers)[1].Credential, "c");
    for (const char* bad : {"", "{}", "[1]", R"([{"urls":[]}])", R"([{"urls":"http://x"}])", R"([{"username":"u"}])",
                            R"([{"urls":"stun:x","username":5}])"}) {
        EXPECT_FALSE(parseIceServers(bad)) << bad;
    }
    auto cfg = parseServeOptions({}, envOf({{"ORLO_ICE_SERVERS", R"([{"urls":"stun:stun.example"}])"}}));
    ASSERT_TRUE(cfg);
    EXPECT_EQ(cfg->iceServers.size(), 1u);
}

TEST(Config, TurnCredentialsFollowTheSharedSecretScheme) {
    // HMAC-SHA1("geheim", "1700000000:orlo"), Base64.
    const ICEServer made = turnCredentials({"turn:turn.example:3478"}, "geheim", "orlo", 1700000000);
    EXPECT_EQ(made.URLs, std::vector<std::string>{"turn:turn.example:3478"});
    EXPECT_EQ(made.Username, "1700000000:orlo");
    EXPECT_EQ(made.Credential, "wVJ/+Qs9NTGI5YkfJEU3v6k/76g=");

    orlo::test::TempDir dir;
    const auto secretFile = dir.path() / "turn-secret";
    std::ofstream(secretFile) << "geheim\n";
    auto cfg = parseServeOptions({"--turn-urls", "turn:a.example:3478,turns:a.example:5349", "--turn-secret-file",
                                  secretFile.string(), "--turn-ttl", "600"},
                                 envOf({}));
    ASSERT_TRUE(cfg) << cfg.error().message();
    EXPECT_EQ(cfg->turnUrls.size(), 2u);
    EXPECT_EQ(cfg->turnSecret, "geheim");
    EXPECT_EQ(cfg->turnTtl, Duration(std::chrono::seconds(600)));
    const std::vector<std::vector<std::string>> bad = {
        {"--turn-urls", "turn:a.example"},                                      // no secret
        {"--turn-secret-file", secretFile.string()},                            // no servers
        {"--turn-urls", "stun:a.example", "--turn-secret-file", secretFile.string()},
        {"--turn-urls", "turn:a.example", "--turn-secret-file", (dir.path() / "fehlt").string()},
        {"--turn-urls", "turn:a.example", "--turn-secret-file", secretFile.string(), "--turn-ttl", "5"},
    };
    for (const auto& args : bad) EXPECT_FALSE(parseServeOptions(args, envOf({}))) << args[0] << " " << args[1];
}

TEST(Config, ConnectionCapsPerAddressAreOffBehindAProxyUnlessSet) {
    struct Case {
        std::vector<std::string> args;
        std::size_t perAddress;
    } cases[] = {
        {{}, 64},
        {{"--listen", "0.0.0.0:80", "--allow-plain-http"}, 0},
        {{"--listen", "0.0.0.0:80", "--allow-plain-http", "--max-connections-per-address", "500"}, 500},
        {{"--max-connections-per-address", "0"}, 0},
    };
    for (const Case& c : cases) {
        auto cfg = parseServeOptions(c.args, envOf({}));
        ASSERT_TRUE(cfg) << cfg.error().message();
        EXPECT_EQ(cfg->perAddressCap(), c.perAddress) << c.args.size();
        EXPECT_EQ(cfg->maxConnections, 10000u);
    }
    auto fromEnv = parseServeOptions({}, envOf({{"ORLO_MAX_CONNECTIONS", "20"}}));
    ASSERT_TRUE(fromEnv);
    EXPECT_EQ(fromEnv->maxConnections, 20u);
}

// server/README.md documents the options with the table the program reads.
TEST(Config, ReadmeOptionTableIsTheGeneratedOne) {
    std::ifstream in(ORLO_SERVER_README);
    const std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string begin = "<!-- option table: made from the options of serve -->\n";
    const std::string end = "<!-- end of option table -->";
    const std::size_t from = readme.find(begin);
    const std::size_t to = readme.find(end);
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    const std::string table = readme.substr(from + begin.size(), to - from - begin.size());
    EXPECT_EQ(table, optionMarkdown(serveOptions())) << "server/README.md should say:\n"
                                                     << optionMarkdown(serveOptions());
}

TEST(Config, EveryOptionIsInTheUsageTextWithItsVariable) {
    const std::string usage = usageText();
    for (const auto& row : serveOptions()) {
        EXPECT_NE(usage.find("--" + std::string(row.name) + " "), std::string::npos) << row.name;
        EXPECT_NE(usage.find("(" + std::string(row.env)), std::string::npos) << row.name;
    }
}

}  // namespace
}  // namespace orlo::server
