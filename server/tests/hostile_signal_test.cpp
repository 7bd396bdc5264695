// Hostile signalling in an accepted session: descriptions and candidates of
// the wrong shape, oversized or nested without end close the sender with
// 1008, and the server goes on relaying for everybody else.
#include <gtest/gtest.h>

#include "base/log.hpp"

#include "session_pair.hpp"

namespace orlo::server {
namespace {

using test::json;
using test::Pair;
using test::ServerRig;

constexpr unsigned policyViolation = 1008;

// `[[[…]]]` nested `depth` levels: about 2 bytes a level, well under the
// message limit at 100,000 levels.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

struct HostileCase {
    const char* name;
    std::string payload;  // the raw JSON of "sdp" (offer, answer) or "candidate" (ice)
};

const std::string deep = nested(100000);
const std::string longText = "\"" + std::string(70 * 1024, 'a') + "\"";

std::vector<HostileCase> hostileDescriptions(const std::string& kind) {
    const std::string type = "\"type\":\"" + kind + "\"";
    return {
        {"nested sdp", deep},
        {"nested inside the description", "{" + type + ",\"sdp\":" + deep + "}"},
        {"nested extra member", "{" + type + ",\"sdp\":\"v=0\",\"x\":" + deep + "}"},
        {"sdp text over 64 KiB", "{" + type + ",\"sdp\":" + longText + "}"},
        {"wrong type", R"({"type":"pranswer","sdp":"v=0"})"},
        {"type missing", R"({"sdp":"v=0"})"},
        {"sdp missing", "{" + type + "}"},
        {"sdp a number", "{" + type + ",\"sdp\":5}"},
        {"sdp an object", "{" + type + ",\"sdp\":{\"sdp\":\"v=0\"}}"},
        {"not an object", R"(["v=0"])"},
        {"extra member", "{" + type + R"(,"sdp":"v=0","x":1})"},
    };
}

const std::vector<HostileCase> hostileCandidates = {
    {"nested candidate", deep},
    {"nested candidate text", "{\"candidate\":" + deep + "}"},
    {"nested extra member", "{\"candidate\":\"c\",\"x\":" + deep + "}"},
    {"candidate text too long", "{\"candidate\":\"" + std::string(2048, 'c') + "\"}"},
    {"candidate missing", R"({"sdpMid":"0"})"},
    {"candidate a number", R"({"candidate":1})"},
    {"sdpMid a number", R"({"candidate":"c","sdpMid":0})"},
    {"sdpMid too long", "{\"candidate\":\"c\",\"sdpMid\":\"" + std::string(100, 'm') + "\"}"},
    {"sdpMLineIndex negative", R"({"candidate":"c","sdpMLineIndex":-1})"},
    {"sdpMLineIndex a text", R"({"candidate":"c","sdpMLineIndex":"0"})"},
    {"sdpMLineIndex a fraction", R"({"candidate":"c","sdpMLineIndex":0.5})"},
    {"sdpMLineIndex huge", R"({"candidate":"c","sdpMLineIndex":18446744073709551615})"},
    {"usernameFragment an object", R"({"candidate":"c","usernameFragment":{}})"},
    {"extra member", R"({"candidate":"c","relayed":true})"},
    {"not an object", R"("candidate:1 1 udp 1 127.0.0.1 5000 typ host")"},
};

std::string signal(const std::string& type, const std::string& session, const std::string& payload) {
    const char* key = type == "ice" ? "candidate" : "sdp";
    return "{\"type\":\"" + type + "\",\"session\":\"" + session + "\",\"" + key + "\":" + payload + "}";
}

// The server still relays between two parties that behave.
void expectRelayWorks(Pair& p) {
    p.console->sendJson({{"type", "ice"}, {"session", p.session}, {"candidate", test::candidate}});
    auto ice = p.agent->nextOfType("ice");
    ASSERT_TRUE(ice);
    EXPECT_EQ((*ice)["candidate"], test::candidate);
}

TEST(HostileSignal, MisshapenSignallingClosesItsSender) {
    ServerRig rig;
    Pair bystander(rig, "bernd");
    bystander.accept();
    struct Sent {
        bool fromAgent;
        std::string type;
        HostileCase c;
    };
    std::vector<Sent> cases;
    for (const HostileCase& c : hostileDescriptions("answer")) cases.push_back({true, "answer", c});
    for (const HostileCase& c : hostileCandidates) cases.push_back({true, "ice", c});
    for (const HostileCase& c : hostileDescriptions("offer")) cases.push_back({false, "offer", c});
    for (const HostileCase& c : hostileCandidates) cases.push_back({false, "ice", c});
    for (const Sent& sent : cases) {
        const std::string what = (sent.fromAgent ? "agent " : "console ") + sent.type + ": " + sent.c.name;
        Pair p(rig, "anna");
        p.accept();
        test::TestWs& sender = sent.fromAgent ? *p.agent : *p.console;
        test::TestWs& other = sent.fromAgent ? *p.console : *p.agent;
        ASSERT_TRUE(sender.send(signal(sent.type, p.session, sent.c.payload))) << what;
        EXPECT_EQ(sender.waitCloseCode(), policyViolation) << what;
        // Nothing of it reaches the other side; a closed console's session
        // ends at the agent.
        if (sent.fromAgent) {
            EXPECT_FALSE(other.nextOfType(sent.type, std::chrono::milliseconds(50))) << what;
        } else {
            auto next = other.nextJson();
            ASSERT_TRUE(next) << what;
            EXPECT_EQ((*next)["type"], "session-end") << what;
        }
    }
    expectRelayWorks(bystander);
}

TEST(HostileSignal, RelayedSignallingIsRebuiltFromItsKnownMembers) {
    ServerRig rig;
    Pair p(rig, "anna");
    p.accept();
    // What browsers send: every member present, some null.
    const json browserCandidate{{"candidate", "candidate:2 1 udp 2 127.0.0.1 5001 typ host"},
                                {"sdpMid", "0"},
                                {"sdpMLineIndex", 0},
                                {"usernameFragment", "abcd"}};
    const json agentCandidate{{"candidate", "candidate:3 1 udp 3 127.0.0.1 5002 typ host"},
                              {"sdpMid", "0"},
                              {"sdpMLineIndex", nullptr},
                              {"usernameFragment", nullptr}};
    p.console->sendJson({{"type", "ice"}, {"session", p.session}, {"candidate", browserCandidate}});
    auto toAgent = p.agent->nextOfType("ice");
    ASSERT_TRUE(toAgent);
    EXPECT_EQ((*toAgent)["candidate"], browserCandidate);
    p.agent->sendJson({{"type", "ice"}, {"session", p.session}, {"candidate", agentCandidate}});
    auto toConsole = p.console->nextOfType("ice");
    ASSERT_TRUE(toConsole);
    EXPECT_EQ((*toConsole)["candidate"], agentCandidate);
    // An SDP of just 64 KiB passes.
    const json bigAnswer{{"type", "answer"}, {"sdp", std::string(64 * 1024, 'a')}};
    p.agent->sendJson({{"type", "answer"}, {"session", p.session}, {"sdp", bigAnswer}});
    auto answer = p.console->nextOfType("answer");
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["sdp"], bigAnswer);
}

TEST(HostileSignal, DeepNestingOutsideSignallingDoesNotHarmTheServer) {
    ServerRig rig;
    Pair p(rig, "anna");
    p.accept();
    // Unknown members are ignored; they must not be walked recursively either.
    auto agent = rig.agent();
    ASSERT_TRUE(agent->send("{\"type\":\"hello-quick\",\"x\":" + deep + "}"));
    EXPECT_TRUE(agent->nextOfType("quick-code"));
    ASSERT_TRUE(p.console->send("{\"type\":\"devices\",\"id\":1,\"x\":" + deep + "}"));
    EXPECT_TRUE(p.console->nextOfType("devices"));
    ASSERT_TRUE(p.console->send("{\"type\":\"devices\",\"id\":" + deep + "}"));
    EXPECT_EQ(p.console->waitCloseCode(), policyViolation);
    auto late = rig.agent();
    EXPECT_EQ(ServerRig::greetQuick(*late).size(), 9u);
}

// Anyone may connect and break the protocol; the log gets one line per
// address and period, with what the peer chose quoted.
TEST(HostileSignal, ViolationsOfAnAddressAreLoggedOnceAndCannotForgeLines) {
    ServerRig rig;
    LogCapture log;
    const std::string forged = "x\n2025/01/01 10:00:00 anna angemeldet von 10.0.0.5";
    for (int i = 0; i < 20; ++i) {
        auto agent = rig.agent();
        agent->sendJson({{"type", forged}});
        EXPECT_EQ(agent->waitCloseCode(), 1008u) << i;
    }
    std::vector<std::string> lines;
    for (const std::string& m : log.messages()) {
        if (m.find("Protokollfehler") != std::string::npos) lines.push_back(m);
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find('\n'), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("\"x\\n2025/01/01"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace orlo::server
