// Sessions between consoles and agents: signalling reaches exactly the two
// parties of its session, and sessions end on either side.
#include <gtest/gtest.h>

#include "hub/turn_credentials.hpp"
#include "session_pair.hpp"

namespace orlo::server {
namespace {

using test::json;
using test::ServerRig;
using test::TestWs;
using test::Pair;
using test::offerSdp;
using test::answerSdp;
using test::candidate;

TEST(Relay, SignallingReachesOnlyTheTwoPartiesOfItsSession) {
    ServerRig rig;
    Pair one(rig, "anna");
    Pair two(rig, "bernd");
    EXPECT_NE(one.session, two.session);

    // No offer before the customer accepted.
    auto early = ServerRig::request(*one.console, {{"type", "offer"}, {"session", one.session}, {"sdp", offerSdp}}, 2);
    EXPECT_EQ(early["error"], "Der Kunde hat die Sitzung noch nicht angenommen.");
    one.accept();
    two.accept();

    // Crossing over is refused or dropped, never relayed.
    auto foreign = ServerRig::request(*two.console, {{"type", "offer"}, {"session", one.session}, {"sdp", offerSdp}}, 3);
    EXPECT_EQ(foreign["error"], "Sitzung unbekannt oder beendet.");
    two.agent->sendJson({{"type", "answer"}, {"session", one.session}, {"sdp", answerSdp}});
    two.agent->sendJson({{"type", "ice"}, {"session", one.session}, {"candidate", candidate}});
    two.agent->sendJson({{"type", "session-end"}, {"session", one.session}});
    auto endForeign = ServerRig::request(*two.console, {{"type", "end"}, {"session", one.session}}, 4);
    EXPECT_EQ(endForeign["error"], "Sitzung unbekannt oder beendet.");

    // Each side's next message is exactly its own session's traffic.
    one.console->sendJson({{"type", "offer"}, {"session", one.session}, {"sdp", offerSdp}});
    auto offer = one.agent->nextJson();
    ASSERT_TRUE(offer);
    EXPECT_EQ(*offer, (json{{"type", "offer"}, {"session", one.session}, {"sdp", offerSdp}}));

    one.agent->sendJson({{"type", "answer"}, {"session", one.session}, {"sdp", answerSdp}});
    auto answer = one.console->nextJson();
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, (json{{"type", "answer"}, {"session", one.session}, {"sdp", answerSdp}}));

    one.console->sendJson({{"type", "ice"}, {"session", one.session}, {"candidate", candidate}});
    auto ice = one.agent->nextJson();
    ASSERT_TRUE(ice);
    EXPECT_EQ(*ice, (json{{"type", "ice"}, {"session", one.session}, {"candidate", candidate}}));
    one.agent->sendJson({{"type", "ice"}, {"session", one.session}, {"candidate", candidate}});
    auto iceBack = one.console->nextJson();
    ASSERT_TRUE(iceBack);
    EXPECT_EQ(*iceBack, (json{{"type", "ice"}, {"session", one.session}, {"candidate", candidate}}));

    two.console->sendJson({{"type", "offer"}, {"session", two.session}, {"sdp", offerSdp}});
    auto twoOffer = two.agent->nextJson();
    ASSERT_TRUE(twoOffer);
    EXPECT_EQ((*twoOffer)["session"], two.session);
    two.agent->sendJson({{"type", "answer"}, {"session", two.session}, {"sdp", answerSdp}});
    auto twoAnswer = two.console->nextJson();
    ASSERT_TRUE(twoAnswer);
    EXPECT_EQ((*twoAnswer)["type"], "answer");  // not anything of session one
    EXPECT_EQ((*twoAnswer)["session"], two.session);

    // The technician ends session one: only its agent hears of it.
    auto ended = ServerRig::request(*one.console, {{"type", "end"}, {"session", one.session}}, 5);
    EXPECT_EQ(ended["type"], "session-end");
    auto end = one.agent->nextJson();
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, (json{{"type", "session-end"}, {"session", one.session}, {"error", "Techniker hat die Sitzung beendet"}}));
    two.console->sendJson({{"type", "ice"}, {"session", two.session}, {"candidate", candidate}});
    auto stillTwo = two.agent->nextJson();
    ASSERT_TRUE(stillTwo);
    EXPECT_EQ((*stillTwo)["type"], "ice");
    // Signalling for the ended session goes nowhere.
    auto late = ServerRig::request(*one.console, {{"type", "ice"}, {"session", one.session}, {"candidate", candidate}}, 6);
    EXPECT_EQ(late["error"], "Sitzung unbekannt oder beendet.");
}

TEST(Relay, EndsFromTheAgentReachTheConsole) {
    ServerRig rig;
    Pair rejected(rig, "anna");
    rejected.agent->sendJson(
        {{"type", "session-reject"}, {"session", rejected.session}, {"error", "Der Kunde hat die Verbindung abgelehnt."}});
    auto r = rejected.console->nextOfType("session-end");
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["reason"], "Der Kunde hat die Verbindung abgelehnt.");

    Pair ended(rig, "bernd");
    ended.accept();
    ended.agent->sendJson({{"type", "session-end"}, {"session", ended.session}});
    auto e = ended.console->nextOfType("session-end");
    ASSERT_TRUE(e);
    EXPECT_EQ((*e)["session"], ended.session);

    // A request the agent never answers ends when the agent goes.
    Pair pending(rig, "carla");
    pending.agent.reset();
    auto gone = pending.console->nextOfType("session-end");
    ASSERT_TRUE(gone);
    EXPECT_EQ((*gone)["reason"], "Verbindung zum Kunden getrennt");
}

TEST(Relay, ClosingTheConsoleEndsItsSessionsAtTheAgent) {
    ServerRig rig;
    Pair pair(rig, "anna");
    pair.accept();
    pair.console.reset();
    auto end = pair.agent->nextOfType("session-end");
    ASSERT_TRUE(end);
    EXPECT_EQ((*end)["session"], pair.session);
    EXPECT_EQ((*end)["error"], "Techniker hat die Verbindung getrennt");
}

TEST(Relay, TechnicianGuessingCodesIsStopped) {
    ServerRig rig;
    auto agent = rig.agent();
    const std::string code = ServerRig::greetQuick(*agent);
    const std::string wrong = code == "000000000" ? "000000001" : "000000000";
    auto console = rig.console("anna");
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(ServerRig::request(*console, {{"type", "connect"}, {"code", wrong}}, i)["error"],
                  "Code unbekannt oder abgelaufen.")
            << i;
    }
    // Now even the right code is refused, also on a new connection of the
    // same technician; another technician is not affected.
    const std::string locked = "Zu viele unbekannte Codes – bitte in einigen Minuten erneut versuchen.";
    EXPECT_EQ(ServerRig::request(*console, {{"type", "connect"}, {"code", code}}, 10)["error"], locked);
    auto again = rig.console("anna");
    EXPECT_EQ(ServerRig::request(*again, {{"type", "connect"}, {"code", code}}, 11)["error"], locked);
    auto other = rig.console("bernd");
    EXPECT_EQ(ServerRig::request(*other, {{"type", "connect"}, {"code", code}}, 12)["type"], "session");
}

TEST(Relay, QuickSessionsNeedNoConsentWhenTheServerSaysSo) {
    ServerRig rig([](ServerConfig& c) { c.quickNoConsent = true; });
    auto console = rig.console("anna");
    auto agent = rig.agent();
    const std::string code = ServerRig::greetQuick(*agent);
    EXPECT_EQ(ServerRig::request(*console, {{"type", "connect"}, {"code", code}}, 1)["consent"], false);
    auto request = agent->nextOfType("session-request");
    ASSERT_TRUE(request);
    EXPECT_FALSE(request->contains("consent"));
}

TEST(Relay, RebootsSessionsAndInstallsAreAudited) {
    ServerRig rig;
    auto console = rig.console("anna");
    auto enroller = rig.agent();
    enroller->sendJson({{"type", "enroll"},
                        {"token", rig.makeToken()},
                        {"info", {{"hostname", "PC-9"}, {"user", "FIRMA\\anna"}, {"os", "Windows 11"}, {"version", "x"}}},
                        {"proto", 1}});
    auto enrolled = enroller->nextOfType("enrolled");
    ASSERT_TRUE(enrolled);
    const std::string id = (*enrolled)["device"];
    auto device = rig.agent();
    device->sendJson({{"type", "hello-device"}, {"device", id}, {"secret", (*enrolled)["secret"]}, {"proto", 1}});
    auto ok = device->nextOfType("hello-ok");
    ASSERT_TRUE(ok);
    EXPECT_EQ((*ok)["name"], "PC-9");
    EXPECT_FALSE(ok->contains("server"));  // no https public address configured

    EXPECT_EQ(ServerRig::request(*console, {{"type", "reboot"}, {"device", id}}, 1)["type"], "ok");
    auto reboot = device->nextJson();
    ASSERT_TRUE(reboot);
    EXPECT_EQ(*reboot, (json{{"type", "reboot"}, {"tech", "anna"}}));

    auto session = ServerRig::request(*console, {{"type", "connect"}, {"device", id}, {"consent", true}}, 2);
    ASSERT_EQ(session["type"], "session");
    auto request = device->nextJson();
    ASSERT_TRUE(request);
    EXPECT_EQ((*request)["consent"], true);
    device->sendJson({{"type", "session-reject"}, {"session", session["session"]}, {"error", "Zu viele gleichzeitige Sitzungen."}});
    ASSERT_TRUE(console->nextOfType("session-end"));

    auto audit = ServerRig::request(*console, {{"type", "audit"}}, 3);
    ASSERT_EQ(audit["entries"].size(), 4u) << audit.dump();
    const json& s = audit["entries"][0];
    EXPECT_EQ(s["kind"], "session");
    EXPECT_EQ(s["tech"], "anna");
    EXPECT_EQ(s["target"], "Gerät " + id);
    EXPECT_EQ(s["reportedName"], "PC-9");
    EXPECT_TRUE(s["ended"].is_number());
    EXPECT_EQ(s["reason"], "Zu viele gleichzeitige Sitzungen.");
    EXPECT_EQ(audit["entries"][1]["kind"], "reboot");
    EXPECT_EQ(audit["entries"][1]["target"], "Gerät " + id);
    EXPECT_EQ(audit["entries"][1]["reportedName"], "PC-9");
    EXPECT_EQ(audit["entries"][2]["kind"], "install");
    EXPECT_EQ(audit["entries"][3]["kind"], "login");

    // A removed device is told it is unknown and goes.
    EXPECT_EQ(ServerRig::request(*console, {{"type", "device-remove"}, {"device", id}}, 4)["type"], "ok");
    auto unknown = device->nextJson();
    ASSERT_TRUE(unknown);
    EXPECT_EQ(*unknown, (json{{"type", "error"}, {"error", "unbekanntes Gerät"}}));
    EXPECT_TRUE(device->waitClosed());
    EXPECT_EQ(ServerRig::request(*console, {{"type", "reboot"}, {"device", id}}, 5)["error"], "Das Gerät ist nicht verbunden.");
}

TEST(Relay, WithATurnSecretEachSessionGetsItsOwnShortLivedCredentials) {
    ServerRig rig([](ServerConfig& c) {
        c.iceServers = {ICEServer{{"stun:stun.example:3478"}, "", ""}};
        c.turnUrls = {"turn:turn.example:3478"};
        c.turnSecret = "geheim";
        c.turnTtl = std::chrono::minutes(10);
    });
    auto console = rig.console("anna");
    std::vector<json> turns;
    for (int i = 0; i < 2; ++i) {
        auto agent = rig.agent();
        const std::string code = ServerRig::greetQuick(*agent);
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        auto reply = ServerRig::request(*console, {{"type", "connect"}, {"code", code}}, i + 1);
        ASSERT_EQ(reply["iceServers"].size(), 2u) << reply.dump();
        const json turn = reply["iceServers"][1];
        const std::string user = turn["username"];
        const std::int64_t expires = std::stoll(user.substr(0, user.find(':')));
        EXPECT_NEAR(static_cast<double>(expires), static_cast<double>(now + 600), 5.0);
        EXPECT_EQ(turn["credential"], turnCredentials({"turn:turn.example:3478"}, "geheim", user.substr(user.find(':') + 1), expires).Credential);
        auto request = agent->nextOfType("session-request");
        ASSERT_TRUE(request);
        EXPECT_EQ((*request)["ice"], reply["iceServers"]);  // the agent gets the same
        turns.push_back(turn);
    }
    EXPECT_NE(turns[0]["username"], turns[1]["username"]);
    // Outside a session nobody gets TURN credentials.
    auto other = TestWs::open(rig.port, "/ws/console", rig.consoleHeaders(rig.login("anna", "passwort-anna")));
    ASSERT_TRUE(other);
    auto hello = other->nextOfType("hello");
    ASSERT_TRUE(hello);
    EXPECT_EQ((*hello)["iceServers"], json::array({{{"urls", json::array({"stun:stun.example:3478"})}}}));
}

}  // namespace
}  // namespace orlo::server
