// Whole servers on PostgreSQL: nodes that share one database, and a database
// that cannot be reached at start.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "agent/link/enroll.hpp"
#include "base/context.hpp"
#include "base/log.hpp"
#include "postgres_instance.hpp"
#include "server_rig.hpp"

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
