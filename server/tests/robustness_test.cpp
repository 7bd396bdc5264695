// Malformed input: a client that sends garbage is disconnected, and the
// server goes on serving everybody else.
#include <gtest/gtest.h>

#include "server_rig.hpp"

namespace orlo::server {
namespace {

using test::json;
using test::ServerRig;

TEST(Robustness, AgentSendingGarbageIsDisconnected) {
    ServerRig rig;
    // A bystander whose connection must survive all of it.
    auto bystander = rig.agent();
    ServerRig::greetQuick(*bystander);

    struct Case {
        const char* name;
        bool greetFirst;
        std::string message;
        bool binary = false;
    } cases[] = {
        {"no JSON", false, "kein JSON"},
        {"not an object", false, "[1,2,3]"},
        {"type of the wrong JSON type", false, R"({"type":5})"},
        {"info of the wrong JSON type", false, R"({"type":"hello-quick","info":"PC-7"})"},
        {"trailing bytes", false, R"({"type":"hello-quick"} x)"},
        {"server message from an agent", false, R"({"type":"reboot","tech":"x"})"},
        {"offer from an agent", true, R"({"type":"offer","session":"x","sdp":{}})"},
        {"session message before greeting", false, R"({"type":"session-accept","session":"x"})"},
        {"answer without sdp", true, R"({"type":"answer","session":"x"})"},
        {"answer with sdp text", true, R"({"type":"answer","session":"x","sdp":"v=0"})"},
        {"ice without session", true, R"({"type":"ice","candidate":{}})"},
        {"second greeting as another kind", true, R"({"type":"hello-device","device":"d","secret":"s"})"},
        {"unknown type", true, R"({"type":"hello-world"})"},
        {"binary garbage", false, std::string("\xff\xfe\x00\x01", 4), true},
        {"oversized message", false, R"({"type":"hello-quick","join":")" + std::string(300 * 1024, 'x') + "\"}"},
    };
    for (const Case& c : cases) {
        auto agent = rig.agent();
        ASSERT_TRUE(agent) << c.name;
        if (c.greetFirst) ServerRig::greetQuick(*agent);
        if (c.binary) {
            agent->sendBinary(c.message);
        } else {
            agent->send(c.message);
        }
        EXPECT_TRUE(agent->waitClosed()) << c.name;
    }

    // Everyone else is still served.
    bystander->send(R"({"type":"hello-quick"})");
    EXPECT_TRUE(bystander->nextOfType("quick-code"));
    auto late = rig.agent();
    EXPECT_EQ(ServerRig::greetQuick(*late).size(), 9u);
}

TEST(Robustness, StrayButWellFormedAgentMessagesAreIgnored) {
    ServerRig rig;
    auto agent = rig.agent();
    ServerRig::greetQuick(*agent);
    // Messages for sessions that ended or never were, and unknown keys, are
    // normal races and not a reason to disconnect.
    agent->send(R"({"type":"session-end","session":"0123456789abcdef0123456789abcdef"})");
    agent->send(R"({"type":"ice","session":"nope","candidate":{"candidate":""},"extra":[1]})");
    agent->send("  {\"type\":\"hello-quick\",\"join\":\"x\"}\n");
    EXPECT_TRUE(agent->nextOfType("quick-code"));
}

TEST(Robustness, ConsoleSendingGarbageIsDisconnected) {
    ServerRig rig;
    const std::string cases[] = {
        "{",
        "[]",
        R"({"id":1})",
        R"({"type":"nope"})",
        R"({"type":"connect","code":5})",
        R"({"type":"connect"})",
        R"({"type":"connect","code":"123456789","device":"d"})",
        R"({"type":"offer","session":"abc","sdp":"v=0"})",
        R"({"type":"ice","session":"abc"})",
        R"({"type":"devices","id":{"x":1}})",
        R"({"type":"token-create","uses":"viele"})",
        R"({"type":"token-revoke","token":"ABC"})",
        R"({"type":"audit","limit":1.5})",
    };
    for (const std::string& message : cases) {
        auto console = rig.console("anna");
        ASSERT_TRUE(console);
        console->send(message);
        EXPECT_TRUE(console->waitClosed()) << message;
    }
    auto console = rig.console("anna");
    EXPECT_EQ(ServerRig::request(*console, {{"type", "devices"}}, 1)["type"], "devices");
    // Well-formed requests that fail get an error reply and keep the console.
    EXPECT_EQ(ServerRig::request(*console, {{"type", "connect"}, {"code", "12345"}}, 2)["error"],
              "Ungültiger Code: bitte die neun Ziffern eingeben.");
    EXPECT_EQ(ServerRig::request(*console, {{"type", "connect"}, {"device", "nope"}}, "x")["error"],
              "Das Gerät ist nicht verbunden.");
}

TEST(Robustness, TokenLifetimesOutsideTheirRangeAreRefused) {
    ServerRig rig;
    auto console = rig.console("anna");
    struct Case {
        json validFor;
        bool made;
    } cases[] = {
        {18446744075, false},  // seconds whose nanoseconds overflow 64 bits
        {9223372036854775807, false},
        {315360001, false},
        {0, false},
        {-5, false},
        {315360000, true},
        {60, true},
    };
    int id = 0;
    for (const Case& c : cases) {
        auto reply = ServerRig::request(*console, {{"type", "token-create"}, {"validFor", c.validFor}}, ++id);
        if (c.made) {
            EXPECT_EQ(reply["type"], "token-created") << c.validFor;
        } else {
            EXPECT_EQ(reply["error"], "Gültigkeit muss zwischen einer Sekunde und zehn Jahren liegen") << c.validFor;
        }
    }
    auto tokens = ServerRig::request(*console, {{"type", "tokens"}}, ++id);
    EXPECT_EQ(tokens["tokens"].size(), 2u);
}

TEST(Robustness, MalformedHttpIsRefusedAndTheServerServesOn) {
    ServerRig rig;
    EXPECT_EQ(test::rawExchange(rig.port, "GARBAGE\r\n\r\n").find("200"), std::string::npos);
    EXPECT_EQ(test::rawExchange(rig.port, std::string(100 * 1024, 'A')).find("200"), std::string::npos);
    auto bigHeader = test::httpRequest(rig.port, "GET", "/", {{"X-Pad", std::string(20 * 1024, 'x')}});
    EXPECT_EQ(bigHeader.status, 413u);
    auto bigBody = test::httpRequest(rig.port, "POST", "/api/login", {{"Content-Type", "application/json"}},
                                     std::string(100 * 1024, ' '));
    EXPECT_EQ(bigBody.status, 413u);
    EXPECT_EQ(test::httpRequest(rig.port, "GET", "/").status, 200u);
}

}  // namespace
}  // namespace orlo::server
