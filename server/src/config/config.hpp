// The server's settings, as the command line and the environment gave them
// (serve_options.hpp reads them), with what follows from them.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "config/redis_url.hpp"
#include "protocol/msg.hpp"
#include "store/db_url.hpp"
#include "store/passwords.hpp"

namespace orlo::server {

struct ServerConfig {
    std::string listenHost = "127.0.0.1";
    std::uint16_t port = 8080;  // 0: the system picks one
    std::filesystem::path dataDir = "server-data";
    // PostgreSQL instead of the SQLite file in the data folder.
    std::optional<DbUrl> database;
    // Several nodes: what they share, and messages between them.
    std::optional<RedisUrl> redis;
    std::string nodeId;  // empty: random at start
    // What the nodes seal their messages with (node_seal.hpp); needed with
    // `redis`.
    std::string nodeSecret;
    // A node's devices and the node itself count as present this long after
    // its last renewal (renewed every third of it).
    Duration presenceTtl = std::chrono::seconds(10);
    std::filesystem::path releaseDir;  // empty: "release" in the data folder
    std::filesystem::path consoleDir;  // empty: the console of the source tree
    std::string tlsCert;               // PEM files; both or neither
    std::string tlsKey;
    bool allowPlainHttp = false;  // plain HTTP on an address other than loopback
    std::string publicUrl;        // the address browsers and agents use, without trailing "/"
    std::vector<ICEServer> iceServers;
    // TURN servers whose per-session credentials are made with the shared
    // secret (turn_credentials.hpp), valid for turnTtl.
    std::vector<std::string> turnUrls;
    std::string turnSecret;
    Duration turnTtl = std::chrono::hours(12);
    Duration codeValidity = std::chrono::minutes(10);
    bool quickNoConsent = false;  // quick sessions start without asking the customer
    std::string initAdmin;        // technician made with a one-time password in a fresh data folder
    // Open connections at most, in total and from one client address (0: no
    // cap). Behind a TLS proxy every client has the proxy's address, so the
    // per-address cap is off there unless set.
    std::size_t maxConnections = 10000;
    std::optional<std::size_t> maxConnectionsPerAddress;
    // Reverse proxies whose X-Forwarded-For names the client (canonical
    // address texts).
    std::vector<std::string> trustedProxies;
    // Logins waiting for their password check at most; more get 503.
    std::size_t maxPendingLogins = 16;

    // Fixed in production; tests shorten them.
    Duration pingInterval = std::chrono::seconds(30);
    // A new connection sends its request, and a WebSocket peer its greeting,
    // within this time or is closed.
    Duration greetingTime = std::chrono::seconds(10);
    // A session request the customer has not accepted by then ends.
    Duration requestExpiry = std::chrono::seconds(90);
    // How long the I/O thread waits for a write of another process (the
    // command line) before a statement fails: everything relayed waits too.
    std::chrono::milliseconds dbBusyWait{200};
    // How often open consoles are checked against their login and account.
    Duration signInCheck = std::chrono::seconds(1);
    PasswordCost passwordCost = PasswordCost::interactive();

    bool tls() const { return !tlsCert.empty(); }
    std::size_t perAddressCap() const { return maxConnectionsPerAddress.value_or(allowPlainHttp ? 0 : 64); }
    std::filesystem::path databaseFile() const { return dataDir / "orlo.db"; }
    // Which database, for log lines: never the password.
    std::string databaseText() const;
    std::filesystem::path release() const { return releaseDir.empty() ? dataDir / "release" : releaseDir; }
    // Cookies get the Secure flag when browsers reach us over TLS.
    bool secureCookies() const { return tls() || publicUrl.starts_with("https://"); }
    // Origins besides the request's own host that may use the console: that
    // of the public address.
    std::vector<std::string> extraOrigins() const;
};

// Looks an environment variable up; none when unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
EnvLookup processEnv();

}  // namespace orlo::server
