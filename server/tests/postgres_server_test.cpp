// Whole servers on PostgreSQL: nodes that share one database, and a database
// that cannot be reached at start.
#include <gtest/gtest.h>

#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "agent/link/enroll.hpp"
#include "base/context.hpp"
#include "base/log.hpp"
#include "postgres_instance.hpp"
#include "server_rig.hpp"
#include "session_pair.hpp"
#include "stalling_relay.hpp"

namespace orlo::server {
namespace {

using namespace std::chrono_literals;
using test::ServerRig;

// A loopback TCP socket listening on a port the system picks; it accepts
// connections (the kernel does) and never answers.
struct SilentListener {
    SilentListener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 4) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            ADD_FAILURE() << "Lauscher auf Loopback";
        }
        port = ntohs(addr.sin_port);
    }
    ~SilentListener() { ::close(fd); }

    int fd = -1;
    std::uint16_t port = 0;
};

TEST(PostgresServer, TwoNodesShareAccountsTokensAndDevices) {
    std::string missing;
    auto instance = test::PostgresInstance::get(missing);
    ASSERT_TRUE(instance) << instance.error().message();
    if (!*instance) GTEST_SKIP() << "PostgreSQL-Fall übersprungen: " << missing;
    auto fresh = (*instance)->freshDatabase();
    ASSERT_TRUE(fresh) << fresh.error().message();
    // The test server lets its owner in without one; the password must stay
    // out of every log line all the same.
    std::string text = fresh->text;
    text.replace(text.find("orlo@"), 5, "orlo:geheim99@");
    const DbUrl url = parseDbUrl(text).value();

    LogCapture log;
    const auto onPostgres = [&](ServerConfig& cfg) { cfg.database = url; };
    ServerRig a(onPostgres);
    ServerRig b(onPostgres);
    EXPECT_TRUE(log.contains("Datenbank: PostgreSQL " + url.where));

    auto console = a.console("anna");
    const std::string token = a.makeToken(TokenLimits{.uses = 1});
    auto ctx = Context::background().withTimeout(20s);
    auto enrolled = Enroll(ctx, b.base(), token, "PC-9", "FIRMA\\anna", "Windows 11", "abc1234-5");
    ASSERT_TRUE(enrolled) << enrolled.error().message();
    auto again = Enroll(ctx, a.base(), token, "PC-10", "FIRMA\\anna", "Windows 11", "abc1234-5");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "Installationstoken ungültig oder abgelaufen");

    auto devices = ServerRig::request(*console, {{"type", "devices"}}, 1)["devices"];
    ASSERT_EQ(devices.size(), 1u) << devices.dump();
    EXPECT_EQ(devices[0]["id"], enrolled->DeviceID);
    EXPECT_FALSE(b.login("anna", "passwort-anna").empty());
    for (const std::string& line : log.messages()) EXPECT_EQ(line.find("geheim99"), std::string::npos) << line;
}

// The database drops the server's connection again and again, as a restart
// or a failover does: that ends no login. Consoles and sessions stay, the
// login is neither refused nor ended, and the check is made again later.
TEST(PostgresServer, ALostDatabaseConnectionClosesNoConsoleAndEndsNoSession) {
    std::string missing;
    auto instance = test::PostgresInstance::get(missing);
    ASSERT_TRUE(instance) << instance.error().message();
    if (!*instance) GTEST_SKIP() << "PostgreSQL-Fall übersprungen: " << missing;
    auto url = (*instance)->freshDatabase();
    ASSERT_TRUE(url) << url.error().message();
    ServerRig rig([&](ServerConfig& cfg) {
        cfg.database = *url;
        cfg.signInCheck = 50ms;
    });
    test::Pair pair(rig, "anna");
    pair.accept();
    const std::string cookie = rig.login("anna", "passwort-anna");
    LogCapture log;

    for (auto until = std::chrono::steady_clock::now() + 1500ms; std::chrono::steady_clock::now() < until;) {
        ASSERT_TRUE((*instance)->execAsOwner(*url, "SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                                   "WHERE datname = current_database() AND pid <> pg_backend_pid()"));
        EXPECT_NE(test::httpRequest(rig.port, "GET", "/api/me", {{"Cookie", cookie}}).status, 401u);
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(log.contains("Konsolen bleiben offen"));
    EXPECT_FALSE(pair.agent->nextOfType("session-end", 300ms));
    pair.console->sendJson({{"type", "offer"}, {"session", pair.session}, {"sdp", test::offerSdp}});
    EXPECT_TRUE(pair.agent->nextOfType("offer"));
    EXPECT_EQ(test::httpRequest(rig.port, "GET", "/api/me", {{"Cookie", cookie}}).status, 200u);

    // The check goes on once the database answers: a disabled account still
    // closes the console.
    ASSERT_TRUE((*instance)->execAsOwner(*url, "UPDATE technicians SET disabled = 1, generation = generation + 1"));
    EXPECT_TRUE(pair.console->waitClosed(5s));
    auto end = pair.agent->nextOfType("session-end");
    ASSERT_TRUE(end);
    EXPECT_EQ((*end)["error"], "Techniker hat die Verbindung getrennt");
}

// The database goes silent (its host froze; the network holds the bytes):
// the node still answers health checks and hands out support codes, as a
// statement gives up after its deadline and the next ones fail at once for
// a while. Afterwards everything goes on, the console included.
TEST(PostgresServer, ASilentDatabaseHoldsUpNeitherHealthChecksNorSupportCodes) {
    std::string missing;
    auto instance = test::PostgresInstance::get(missing);
    ASSERT_TRUE(instance) << instance.error().message();
    if (!*instance) GTEST_SKIP() << "PostgreSQL-Fall übersprungen: " << missing;
    auto fresh = (*instance)->freshDatabase();
    ASSERT_TRUE(fresh) << fresh.error().message();
    const std::string& text = fresh->text;
    const std::string socketDir = text.substr(text.find("host=") + 5);
    const std::string name = text.substr(text.find("@/") + 2, text.find('?') - text.find("@/") - 2);
    test::StallingRelay relay(socketDir + "/.s.PGSQL.5432");
    const DbUrl viaRelay = parseDbUrl("postgresql://orlo@127.0.0.1:" + std::to_string(relay.port()) + "/" + name).value();
    ServerRig rig([&](ServerConfig& cfg) {
        cfg.database = viaRelay;
        cfg.signInCheck = 100ms;
    });
    test::Pair pair(rig, "anna");
    pair.accept();

    relay.stall(true);
    std::this_thread::sleep_for(300ms);  // a sign-in check is waiting now
    auto longest = 0ms;
    for (auto until = std::chrono::steady_clock::now() + 8s; std::chrono::steady_clock::now() < until;) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(test::httpRequest(rig.port, "GET", "/healthz").status, 200u);
        auto agent = rig.agent();
        EXPECT_FALSE(ServerRig::greetQuick(*agent).empty());
        longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start));
        std::this_thread::sleep_for(200ms);
    }
    // A statement may run a second and wait another for its answer; without
    // a deadline the wait lasts as long as the silence.
    EXPECT_LT(longest, 3500ms);
    relay.stall(false);

    std::this_thread::sleep_for(6s);  // the next attempt to reach the database
    EXPECT_EQ(ServerRig::request(*pair.console, {{"type", "devices"}}, 2)["type"], "devices");
    pair.console->sendJson({{"type", "offer"}, {"session", pair.session}, {"sdp", test::offerSdp}});
    EXPECT_TRUE(pair.agent->nextOfType("offer"));
    EXPECT_FALSE(pair.agent->nextOfType("session-end", 100ms));
}

TEST(PostgresServer, AnUnreachableDatabaseIsAClearErrorAtStartWithinTheConnectTimeout) {
    SilentListener silent;
    std::uint16_t closed = 0;
    {
        SilentListener gone;
        closed = gone.port;
    }
    for (std::uint16_t port : {closed, silent.port}) {
        SCOPED_TRACE(port);
        orlo::test::TempDir dir;
        ServerConfig cfg;
        cfg.port = 0;
        cfg.dataDir = dir.path() / "data";
        cfg.database = parseDbUrl("postgres://orlo:geheim99@127.0.0.1:" + std::to_string(port) + "/orlo").value();
        const auto start = std::chrono::steady_clock::now();
        auto made = Server::create(cfg);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
        ASSERT_FALSE(made);
        const std::string& message = made.error().message();
        EXPECT_TRUE(message.starts_with("Datenbank 127.0.0.1:" + std::to_string(port) + "/orlo: ")) << message;
        EXPECT_EQ(message.find("geheim99"), std::string::npos) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
}

}  // namespace
}  // namespace orlo::server
