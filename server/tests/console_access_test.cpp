// Technicians: login with a session cookie, logout, the limit on failed
// logins, and who may open the console's socket.
#include <gtest/gtest.h>

#include <functional>

#include "server_rig.hpp"
#include "store/sqlite_db.hpp"

namespace orlo::server {
namespace {

using test::json;
using test::ServerRig;
using test::TestWs;

TEST(ConsoleAccess, LoginSetsAStrictHttpOnlyCookieThatLogoutEnds) {
    ServerRig rig;
    rig.addTech("anna", "richtig-geheim");

    auto wrong = rig.postLogin("anna", "falsch-geheim");
    EXPECT_EQ(wrong.status, 401u);
    EXPECT_EQ(json::parse(wrong.body)["error"], "Name oder Passwort falsch.");
    EXPECT_TRUE(wrong.header("Set-Cookie").empty());
    EXPECT_EQ(rig.postLogin("niemand", "richtig-geheim").status, 401u);

    auto ok = rig.postLogin("anna", "richtig-geheim");
    ASSERT_EQ(ok.status, 200u) << ok.body;
    EXPECT_EQ(json::parse(ok.body)["name"], "anna");
    const std::string setCookie = ok.header("Set-Cookie");
    EXPECT_TRUE(setCookie.starts_with("orlo_session=")) << setCookie;
    EXPECT_NE(setCookie.find("; HttpOnly"), std::string::npos);
    EXPECT_NE(setCookie.find("; SameSite=Strict"), std::string::npos);
    EXPECT_EQ(setCookie.find("Secure"), std::string::npos);  // plain HTTP on loopback
    const std::string cookie = setCookie.substr(0, setCookie.find(';'));

    auto me = test::httpRequest(rig.port, "GET", "/api/me", {{"Cookie", cookie}});
    EXPECT_EQ(me.status, 200u);
    EXPECT_EQ(json::parse(me.body)["name"], "anna");
    EXPECT_EQ(test::httpRequest(rig.port, "GET", "/api/me").status, 401u);
    EXPECT_EQ(test::httpRequest(rig.port, "GET", "/api/me", {{"Cookie", "orlo_session=erfunden"}}).status, 401u);

    auto console = TestWs::open(rig.port, "/ws/console", rig.consoleHeaders(cookie));
    ASSERT_TRUE(console);
    auto hello = console->nextOfType("hello");
    ASSERT_TRUE(hello);
    EXPECT_EQ((*hello)["tech"], "anna");
    EXPECT_EQ((*hello)["quickConsent"], true);

    auto out = test::httpRequest(rig.port, "POST", "/api/logout", {{"Cookie", cookie}, {"Origin", rig.base()}});
    EXPECT_EQ(out.status, 200u);
    EXPECT_NE(out.header("Set-Cookie").find("Max-Age=0"), std::string::npos);
    EXPECT_TRUE(console->waitClosed());  // logging out closes the open console
    EXPECT_EQ(test::httpRequest(rig.port, "GET", "/api/me", {{"Cookie", cookie}}).status, 401u);
    unsigned refused = 0;
    EXPECT_FALSE(TestWs::open(rig.port, "/ws/console", rig.consoleHeaders(cookie), &refused));
    EXPECT_EQ(refused, 401u);
}

TEST(ConsoleAccess, LoginRequestsMustBeJsonFromThisServer) {
    ServerRig rig;
    rig.addTech("anna", "richtig-geheim");
    struct Case {
        const char* name;
        test::Headers headers;
        std::string body;
        unsigned want;
    } cases[] = {
        {"form post", {{"Content-Type", "application/x-www-form-urlencoded"}}, "name=anna&password=richtig-geheim", 415},
        {"foreign origin", {{"Content-Type", "application/json"}, {"Origin", "http://evil.example"}},
         R"({"name":"anna","password":"richtig-geheim"})", 403},
        {"not an object", {{"Content-Type", "application/json"}}, "[]", 400},
        {"password missing", {{"Content-Type", "application/json"}}, R"({"name":"anna"})", 400},
        {"password not a text", {{"Content-Type", "application/json"}}, R"({"name":"anna","password":1})", 400},
        {"own origin", {{"Content-Type", "application/json"}, {"Origin", rig.base()}},
         R"({"name":"anna","password":"richtig-geheim"})", 200},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(test::httpRequest(rig.port, "POST", "/api/login", c.headers, c.body).status, c.want) << c.name;
    }
    EXPECT_EQ(test::httpRequest(rig.port, "GET", "/api/login").status, 405u);
}

TEST(ConsoleAccess, RepeatedFailedLoginsLockTheNameAndTheAddress) {
    ServerRig rig;
    rig.addTech("anna", "richtig-geheim");
    rig.addTech("bernd", "auch-geheim");
    for (int i = 0; i < 5; ++i) EXPECT_EQ(rig.postLogin("anna", "geraten-" + std::to_string(i)).status, 401u) << i;
    // Even the right password is refused now, and so is another name from
    // the same address.
    auto locked = rig.postLogin("anna", "richtig-geheim");
    EXPECT_EQ(locked.status, 429u);
    EXPECT_GT(std::stoi(locked.header("Retry-After")), 800);
    EXPECT_EQ(rig.postLogin("bernd", "auch-geheim").status, 429u);
}

TEST(ConsoleAccess, ConsoleSocketNeedsThisServersOriginAndALogin) {
    ServerRig rig;
    rig.addTech("anna", "richtig-geheim");
    const std::string cookie = rig.login("anna", "richtig-geheim");
    struct Case {
        const char* name;
        test::Headers headers;
        unsigned want;  // 0: accepted
    } cases[] = {
        {"foreign origin", {{"Origin", "http://evil.example"}, {"Cookie", cookie}}, 403},
        {"other port", {{"Origin", "http://127.0.0.1:1"}, {"Cookie", cookie}}, 403},
        {"no origin", {{"Cookie", cookie}}, 403},
        {"no cookie", {{"Origin", rig.base()}}, 401},
        {"made-up cookie", {{"Origin", rig.base()}, {"Cookie", "orlo_session=0000"}}, 401},
        {"own origin and login", {{"Origin", rig.base()}, {"Cookie", cookie}}, 0},
    };
    for (const Case& c : cases) {
        unsigned refused = 0;
        auto ws = TestWs::open(rig.port, "/ws/console", c.headers, &refused);
        EXPECT_EQ(static_cast<bool>(ws), c.want == 0) << c.name;
        EXPECT_EQ(refused, c.want) << c.name;
    }
    unsigned refused = 0;
    EXPECT_FALSE(TestWs::open(rig.port, "/ws/other", rig.consoleHeaders(cookie), &refused));
    EXPECT_EQ(refused, 404u);
}

// The command line changes accounts in the database from another process;
// the running server ends that technician's logins and consoles at once.
TEST(ConsoleAccess, RemovingDisablingOrRenewingATechnicianEndsTheirLoginsAndConsoles) {
    struct Case {
        const char* name;
        std::function<Status(Accounts&)> change;
    } cases[] = {
        {"remove", [](Accounts& a) { return a.remove("anna"); }},
        {"disable", [](Accounts& a) { return a.setDisabled("anna", true); }},
        {"passwd", [](Accounts& a) { return a.setPassword("anna", "ganz-neu-42", PasswordCost::minimal()); }},
        // A new account of the same name is another account.
        {"remove and add again",
         [](Accounts& a) {
             if (auto st = a.remove("anna"); !st) return st;
             return a.add("anna", "ganz-neu-42", PasswordCost::minimal());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerRig rig([](ServerConfig& cfg) { cfg.signInCheck = std::chrono::milliseconds(50); });
        rig.addTech("anna", "richtig-geheim");
        rig.addTech("bernd", "auch-geheim");
        const std::string cookie = rig.login("anna", "richtig-geheim");
        const std::string other = rig.login("bernd", "auch-geheim");
        auto console = TestWs::open(rig.port, "/ws/console", rig.consoleHeaders(cookie));
        ASSERT_TRUE(console && console->nextOfType("hello"));
        auto bystander = TestWs::open(rig.port, "/ws/console", rig.consoleHeaders(other));
        ASSERT_TRUE(bystander && bystander->nextOfType("hello"));
        auto agent = rig.agent();
        const std::string code = ServerRig::greetQuick(*agent);
        auto reply = ServerRig::request(*console, json{{"type", "connect"}, {"code", code}}, 1);
        ASSERT_EQ(reply["type"], "session") << reply.dump();

        {
            auto cli = openSqlite(rig.server->config().databaseFile()).value();
            Accounts accounts(*cli, systemClock());
            ASSERT_TRUE(c.change(accounts));
        }
        EXPECT_TRUE(console->waitClosed(std::chrono::seconds(5)));
        auto end = agent->nextOfType("session-end");
        ASSERT_TRUE(end);
        EXPECT_EQ((*end)["error"], "Techniker hat die Verbindung getrennt");
        EXPECT_EQ(test::httpRequest(rig.port, "GET", "/api/me", {{"Cookie", cookie}}).status, 401u);
        unsigned refused = 0;
        EXPECT_FALSE(TestWs::open(rig.port, "/ws/console", rig.consoleHeaders(cookie), &refused));
        EXPECT_EQ(refused, 401u);
        // The other technician works on.
        EXPECT_EQ(test::httpRequest(rig.port, "GET", "/api/me", {{"Cookie", other}}).status, 200u);
        EXPECT_EQ(ServerRig::request(*bystander, json{{"type", "devices"}}, 2)["type"], "devices");
    }
}

}  // namespace
}  // namespace orlo::server
