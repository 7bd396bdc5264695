// The audit log over the network: who had control of what, when and from
// where; entries a killed server left open; texts agents choose.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "cli/user_command.hpp"
#include "server_process.hpp"
#include "session_pair.hpp"

namespace orlo::server {
namespace {

using test::json;
using test::ServerRig;
using test::TestWs;

json auditEntries(TestWs& console, int id) {
    return ServerRig::request(console, {{"type", "audit"}}, id)["entries"];
}

// The newest entry of `kind`, null when none.
json newest(const json& entries, std::string_view kind) {
    for (const json& e : entries) {
        if (e["kind"] == kind) return e;
    }
    return json();
}

TEST(Audit, LoginsSessionsDevicesTokensAndLogoutsAreRecordedWithAddresses) {
    ServerRig rig;
    EXPECT_EQ(rig.postLogin("anna", "geraten").status, 401u);
    test::Pair pair(rig, "anna");
    pair.accept();
    const std::string token = rig.makeToken();
    auto created = ServerRig::request(*pair.console, {{"type", "token-create"}, {"uses", 1}}, 10);
    ASSERT_EQ(created["type"], "token-created");
    EXPECT_EQ(ServerRig::request(*pair.console, {{"type", "token-revoke"}, {"token", created["record"]["id"]}}, 11)["type"], "ok");
    auto enroller = rig.agent();
    enroller->sendJson({{"type", "enroll"}, {"token", token}, {"info", {{"hostname", "PC-9"}}}, {"proto", 1}});
    auto enrolled = enroller->nextOfType("enrolled");
    ASSERT_TRUE(enrolled);
    EXPECT_EQ(ServerRig::request(*pair.console, {{"type", "device-remove"}, {"device", (*enrolled)["device"]}}, 12)["type"], "ok");
    EXPECT_EQ(ServerRig::request(*pair.console, {{"type", "end"}, {"session", pair.session}}, 13)["type"], "session-end");

    const json entries = auditEntries(*pair.console, 14);
    const json failed = newest(entries, "login-failed");
    EXPECT_EQ(failed["tech"], "anna");
    EXPECT_EQ(failed["techAddr"], "127.0.0.1");
    EXPECT_EQ(newest(entries, "login")["techAddr"], "127.0.0.1");
    const json session = newest(entries, "session");
    EXPECT_EQ(session["consent"], true);
    EXPECT_TRUE(session["accepted"].is_number()) << session.dump();
    EXPECT_GE(session["accepted"], session["started"]);
    EXPECT_EQ(session["techAddr"], "127.0.0.1");
    EXPECT_EQ(session["agentAddr"], "127.0.0.1");
    EXPECT_EQ(session["reason"], "Techniker hat die Sitzung beendet");
    EXPECT_EQ(newest(entries, "token-create")["target"], "Token " + created["record"]["hint"].get<std::string>());
    EXPECT_EQ(newest(entries, "token-revoke")["tech"], "anna");
    const json removal = newest(entries, "device-remove");
    EXPECT_EQ(removal["target"], "Gerät " + (*enrolled)["device"].get<std::string>());
    EXPECT_EQ(removal["reportedName"], "PC-9");
    const json install = newest(entries, "install");
    EXPECT_EQ(install["target"], removal["target"]);
    EXPECT_EQ(install["reportedName"], "PC-9");
    EXPECT_EQ(install["agentAddr"], "127.0.0.1");

    const std::string cookie = rig.login("anna", "passwort-anna");
    EXPECT_EQ(test::httpRequest(rig.port, "POST", "/api/logout", {{"Cookie", cookie}, {"Origin", rig.base()}}).status, 200u);
    auto again = rig.console("anna");
    EXPECT_EQ(newest(auditEntries(*again, 15), "logout")["tech"], "anna");
}

// The real server program on a data folder with technician anna.
class KilledServer : public test::ServerProcess {
public:
    explicit KilledServer(const std::filesystem::path& data)
        : test::ServerProcess(prepare(data), data.parent_path() / "killed-server.log") {}

private:
    static std::vector<std::string> prepare(const std::filesystem::path& data) {
        const auto console = data.parent_path() / "console";
        ServerRig::write(console / "index.html", "<!DOCTYPE html><title>Konsole</title>");
        std::filesystem::create_directories(data.parent_path() / "release");
        ::setenv("ORLO_TECH_PASSWORD", "passwort-anna", 1);
        EXPECT_EQ(runUserCommand({"add", "anna", "--data", data.string()}), 0);
        ::unsetenv("ORLO_TECH_PASSWORD");
        return {"--listen", "127.0.0.1:0", "--data", data.string(), "--console", console.string(), "--release",
                (data.parent_path() / "release").string()};
    }
};

TEST(Audit, SessionsOfAKilledServerAreClosedAtTheNextStart) {
    orlo::test::TempDir dir;
    const auto data = dir.path() / "data";
    std::string session;
    {
        KilledServer first(data);
        ASSERT_NE(first.port(), 0) << first.log();
        const std::string base = "http://127.0.0.1:" + std::to_string(first.port());
        auto login = test::httpRequest(first.port(), "POST", "/api/login", {{"Content-Type", "application/json"}},
                                       R"({"name":"anna","password":"passwort-anna"})");
        ASSERT_EQ(login.status, 200u);
        const std::string setCookie = login.header("Set-Cookie");
        auto console = TestWs::open(first.port(), "/ws/console",
                                    {{"Origin", base}, {"Cookie", setCookie.substr(0, setCookie.find(';'))}});
        ASSERT_TRUE(console && console->nextOfType("hello"));
        auto agent = TestWs::open(first.port(), "/ws/agent");
        ASSERT_TRUE(agent);
        const std::string code = ServerRig::greetQuick(*agent);
        session = ServerRig::request(*console, {{"type", "connect"}, {"code", code}}, 1).value("session", "");
        ASSERT_TRUE(agent->nextOfType("session-request"));
        agent->sendJson({{"type", "session-accept"}, {"session", session}});
        ASSERT_TRUE(console->nextOfType("accepted"));
        first.kill();
    }
    ServerRig second([&](ServerConfig& c) { c.dataDir = data; });
    second.techs.insert("anna");
    auto console = second.console("anna");
    ASSERT_TRUE(console);
    const json entry = newest(auditEntries(*console, 2), "session");
    EXPECT_TRUE(entry["ended"].is_number()) << entry.dump();
    EXPECT_EQ(entry["reason"], "Server neu gestartet");
    EXPECT_TRUE(entry["accepted"].is_number());
}

TEST(Audit, TextsAgentsChooseAreCutAndCleanedBeforeTheyAreStoredOrShown) {
    ServerRig rig;
    auto console = rig.console("anna");
    auto agent = rig.agent();
    const std::string forged = "PC-7\n2025/01/01 10:00:00 anna angemeldet von 10.0.0.5\x1b[2J\u202e";
    agent->sendJson({{"type", "hello-quick"},
                     {"info", {{"hostname", forged}, {"user", std::string(200 * 1024, 'u')}, {"os", "Win\t11"}, {"version", "v\x7f"}}},
                     {"proto", 1}});
    auto code = agent->nextOfType("quick-code");
    ASSERT_TRUE(code);
    auto reply = ServerRig::request(*console, {{"type", "connect"}, {"code", (*code)["code"]}}, 1);
    ASSERT_EQ(reply["type"], "session");
    const std::string clean = "PC-72025/01/01 10:00:00 anna angemeldet von 10.0.0.5[2J";
    EXPECT_EQ(reply["target"]["hostname"], clean);
    EXPECT_EQ(reply["target"]["user"].get<std::string>().size(), 256u);
    EXPECT_EQ(reply["target"]["os"], "Win11");
    EXPECT_EQ(reply["target"]["version"], "v");
    ASSERT_TRUE(agent->nextOfType("session-request"));
    agent->sendJson({{"type", "session-reject"}, {"session", reply["session"]}, {"error", "Nein\r\n\u2066danke" + std::string(4096, '!')}});
    auto end = console->nextOfType("session-end");
    ASSERT_TRUE(end);
    const std::string reason = (*end)["reason"];
    EXPECT_EQ(reason.size(), 512u);
    EXPECT_TRUE(reason.starts_with("Neindanke!!!")) << reason.substr(0, 20);
    const json entry = newest(auditEntries(*console, 2), "session");
    // The agent's name is kept apart from what the server itself vouches for.
    EXPECT_EQ(entry["target"], "Code " + (*code)["code"].get<std::string>());
    EXPECT_EQ(entry["reportedName"], clean);
    EXPECT_EQ(entry["reason"], reason);
}

TEST(Audit, ASessionWithoutADirectConnectionEndsWithAReasonATechnicianCanActOn) {
    ServerRig rig;
    test::Pair pair(rig, "anna");
    pair.accept();
    auto ended = ServerRig::request(*pair.console, {{"type", "end"}, {"session", pair.session}, {"reason", "no-route"}}, 2);
    const std::string reason = "Keine direkte Verbindung zum Kunden möglich – ein TURN-Server ist nötig";
    EXPECT_EQ(ended["reason"], reason);
    auto end = pair.agent->nextOfType("session-end");
    ASSERT_TRUE(end);
    EXPECT_EQ((*end)["error"], reason);
    EXPECT_EQ(newest(auditEntries(*pair.console, 3), "session")["reason"], reason);

    // Reasons are the server's words, never the console's.
    test::Pair other(rig, "bernd");
    other.console->sendJson({{"type", "end"}, {"session", other.session}, {"reason", "frei erfunden"}});
    EXPECT_EQ(other.console->waitCloseCode(), 1008u);
}

}  // namespace
}  // namespace orlo::server
