// What one session, one technician and one customer may put through the
// relay: floods of signalling end the session, requests are capped and end
// unanswered, and a support code serves one session only.
#include <gtest/gtest.h>

#include <thread>

#include "session_pair.hpp"

namespace orlo::server {
namespace {

using test::json;
using test::Pair;
using test::ServerRig;
using test::TestWs;
using namespace std::chrono_literals;

const std::string tooMuch = "Zu viele Signalisierungsnachrichten";

TEST(RelayLimits, FloodingASessionWithSignallingEndsIt) {
    struct Case {
        const char* name;
        bool fromAgent;
        json message;  // without "session"
        int allowed;
    } cases[] = {
        {"second answer", true, {{"type", "answer"}, {"sdp", test::answerSdp}}, 1},
        {"candidates from the agent", true, {{"type", "ice"}, {"candidate", test::candidate}}, 50},
        {"second offer", false, {{"type", "offer"}, {"sdp", test::offerSdp}}, 1},
        {"candidates from the console", false, {{"type", "ice"}, {"candidate", test::candidate}}, 50},
    };
    ServerRig rig;
    for (const Case& c : cases) {
        Pair p(rig, "anna");
        p.accept();
        TestWs& sender = c.fromAgent ? *p.agent : *p.console;
        TestWs& receiver = c.fromAgent ? *p.console : *p.agent;
        json message = c.message;
        message["session"] = p.session;
        for (int i = 0; i <= c.allowed; ++i) sender.sendJson(message);

        int relayed = 0;
        std::optional<json> next;
        while ((next = receiver.nextJson()) && (*next)["type"] == c.message["type"]) ++relayed;
        EXPECT_EQ(relayed, c.allowed) << c.name;
        ASSERT_TRUE(next) << c.name;
        EXPECT_EQ((*next)["type"], "session-end") << c.name;
        // Both sides hear why.
        const char* reasonKey = c.fromAgent ? "reason" : "error";
        EXPECT_EQ((*next)[reasonKey], tooMuch) << c.name;
        auto senderEnd = sender.nextOfType("session-end");
        ASSERT_TRUE(senderEnd) << c.name;
        EXPECT_EQ((*senderEnd)[c.fromAgent ? "error" : "reason"], tooMuch) << c.name;
    }
}

TEST(RelayLimits, PendingRequestsAreCappedPerTechnicianAndPerCustomer) {
    ServerRig rig;
    auto console = rig.console("anna");
    std::vector<std::unique_ptr<TestWs>> agents;
    std::vector<std::string> codes;
    for (int i = 0; i < 9; ++i) {
        agents.push_back(rig.agent());
        codes.push_back(ServerRig::greetQuick(*agents.back(), "PC-" + std::to_string(i)));
    }
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(ServerRig::request(*console, {{"type", "connect"}, {"code", codes[i]}}, i)["type"], "session") << i;
    }
    EXPECT_EQ(ServerRig::request(*console, {{"type", "connect"}, {"code", codes[8]}}, 8)["error"],
              "Zu viele offene Anfragen – bitte auf die Antwort der Kunden warten.");

    // One open request per customer, whoever asks.
    auto other = rig.console("bernd");
    EXPECT_EQ(ServerRig::request(*other, {{"type", "connect"}, {"code", codes[0]}}, 1)["error"],
              "Dieser Kunde hat schon eine offene Anfrage.");
    EXPECT_EQ(ServerRig::request(*other, {{"type", "connect"}, {"code", codes[8]}}, 2)["type"], "session");
}

TEST(RelayLimits, ASupportCodeIsUsedUpOnceItsSessionWasAccepted) {
    ServerRig rig;
    Pair p(rig, "anna");
    // Someone else who heard the code read out on the phone.
    auto overheard = rig.console("bernd");
    EXPECT_EQ(ServerRig::request(*overheard, {{"type", "connect"}, {"code", p.code}}, 1)["error"],
              "Dieser Kunde hat schon eine offene Anfrage.");
    p.accept();
    EXPECT_EQ(ServerRig::request(*overheard, {{"type", "connect"}, {"code", p.code}}, 2)["error"],
              "Code unbekannt oder abgelaufen.");
    EXPECT_EQ(ServerRig::request(*p.console, {{"type", "connect"}, {"code", p.code}}, 3)["error"],
              "Code unbekannt oder abgelaufen.");
    // The customer's next code works as usual.
    p.agent->send(R"({"type":"hello-quick"})");
    auto fresh = p.agent->nextOfType("quick-code");
    ASSERT_TRUE(fresh);
    EXPECT_NE((*fresh)["code"], p.code);
    EXPECT_EQ(ServerRig::request(*overheard, {{"type", "connect"}, {"code", (*fresh)["code"]}}, 4)["type"], "session");
}

TEST(RelayLimits, UnansweredRequestsEnd) {
    ServerRig rig([](ServerConfig& c) { c.requestExpiry = 1s; });
    Pair unanswered(rig, "anna");
    auto end = unanswered.console->nextOfType("session-end");
    ASSERT_TRUE(end);
    EXPECT_EQ((*end)["session"], unanswered.session);
    EXPECT_EQ((*end)["reason"], "Keine Antwort vom Kunden");
    auto agentEnd = unanswered.agent->nextOfType("session-end");
    ASSERT_TRUE(agentEnd);
    EXPECT_EQ((*agentEnd)["error"], "Keine Antwort vom Kunden");

    // An accepted session has been answered and stays.
    Pair answered(rig, "bernd");
    answered.accept();
    std::this_thread::sleep_for(2s);
    answered.console->sendJson({{"type", "offer"}, {"session", answered.session}, {"sdp", test::offerSdp}});
    auto offer = answered.agent->nextOfType("offer");
    ASSERT_TRUE(offer);
    EXPECT_EQ((*offer)["session"], answered.session);
}

}  // namespace
}  // namespace orlo::server
