// Messages between nodes come from Redis, and are read like a peer's.
#include <gtest/gtest.h>

#include "hub/node_message.hpp"
#include "hub/signal_shapes.hpp"
#include "state/node_seal.hpp"

namespace orlo::server {
namespace {

using json = nlohmann::json;

const std::string session(32, 'a');

TEST(NodeMessage, WhatANodeSendsReadsBackTheSame) {
    NodeMessage toAgent;
    toAgent.kind = NodeMessage::Kind::ToAgent;
    toAgent.from = "node-a";
    toAgent.agentKey = "quick:node-b:7";
    toAgent.msg.Type = std::string(msgtype::Offer);
    toAgent.msg.Session = session;
    toAgent.msg.SDP = R"({"type":"offer","sdp":"v=0\r\n"})";
    auto back = parseNodeMessage(encodeNodeMessage(toAgent));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->from, "node-a");
    EXPECT_EQ(back->agentKey, "quick:node-b:7");
    EXPECT_EQ(back->msg.Type, "offer");
    EXPECT_EQ(json::parse(back->msg.SDP), json::parse(toAgent.msg.SDP));

    NodeMessage toConsole;
    toConsole.kind = NodeMessage::Kind::ToConsole;
    toConsole.from = "node-b";
    toConsole.session = session;
    toConsole.event = "ice";
    toConsole.payload = json{{"candidate", "candidate:1 1 udp 1 127.0.0.1 5000 typ host"}, {"sdpMid", "0"}};
    back = parseNodeMessage(encodeNodeMessage(toConsole));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->event, "ice");
    EXPECT_EQ(back->payload, toConsole.payload);

    NodeMessage logout;
    logout.kind = NodeMessage::Kind::Logout;
    logout.from = "node-a";
    logout.login = std::string(64, 'c');
    back = parseNodeMessage(encodeNodeMessage(logout));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->kind, NodeMessage::Kind::Logout);
    EXPECT_EQ(back->login, logout.login);

    const QuickAgentDetails details{"192.0.2.7", {"PC-7", "FIRMA\\anna", "Windows 11", "abc1234-5"}};
    const QuickAgentDetails read = parseQuickDetails(encodeQuickDetails(details));
    EXPECT_EQ(read.address, "192.0.2.7");
    EXPECT_EQ(read.info.Hostname, "PC-7");
    EXPECT_EQ(read.info.Version, "abc1234-5");
}

TEST(NodeMessage, MalformedOrOversizedMessagesAreRefused) {
    const std::string sdp = R"({\"type\":\"offer\",\"sdp\":\"v=0\"})";
    const std::string agentMsg = R"({"t":"agent","from":"a","key":"device:x","msg":")";
    struct Case {
        std::string text;
    } cases[] = {
        {""},
        {"[]"},
        {R"({"t":"agent"})"},
        {R"({"t":"nope","from":"a"})"},
        {R"({"t":"device","from":"a b","device":"x"})"},                        // bad sender
        {R"({"t":"device","from":"a","device":""})"},
        {R"({"t":"device","from":"a","device":")" + std::string(300, 'x') + "\"}"},
        {agentMsg + R"({\"type\":\"hello-quick\"}"})"},                          // not a type one node sends for another
        {agentMsg + R"({\"type\":\"offer\",\"session\":\"short\",\"sdp\":)" + sdp.substr(0, 0) + R"(\"x\"}"})"},
        {agentMsg + R"({\"type\":\"offer\",\"session\":\")" + session + R"(\",\"sdp\":\"{\\\"type\\\":\\\"answer\\\",\\\"sdp\\\":\\\"v\\\"}\"}"})"},
        {R"({"t":"console","from":"a","session":")" + session + R"(","event":"answer"})"},      // no payload
        {R"({"t":"console","from":"a","session":")" + session + R"(","event":"answer","payload":{"type":"answer","sdp":"v","x":1}})"},
        {R"({"t":"console","from":"a","session":")" + session + R"(","event":"explode"})"},
        {R"({"t":"console","from":"a","session":"x","event":"end"})"},
        {R"({"t":"console","from":"a","session":")" + session + R"(","event":"end","reason":5})"},
        {R"({"t":"logout","from":"a","login":")" + std::string(63, 'c') + "\"}"},
        {R"({"t":"logout","from":"a","login":")" + std::string(64, 'C') + "\"}"},
        {std::string(maxNodeMessage + 1, ' ')},
        {std::string(100000, '[') + std::string(100000, ']')},
    };
    for (const Case& c : cases) EXPECT_FALSE(parseNodeMessage(c.text)) << c.text.substr(0, 200);
    // An oversized description inside a well-formed message.
    const json big{{"t", "console"}, {"from", "a"}, {"session", session}, {"event", "answer"},
                   {"payload", {{"type", "answer"}, {"sdp", std::string(signal_limits::maxSdpBytes + 1, 'v')}}}};
    EXPECT_FALSE(parseNodeMessage(big.dump()));
}

TEST(NodeMessage, TextsInItAreCleanedLikeAnAgentsOwn) {
    const json m{{"t", "console"}, {"from", "a"}, {"session", session}, {"event", "reject"},
                 {"reason", "nein\n2026/12/17 Techniker anna angemeldet\u202e"}};
    auto read = parseNodeMessage(m.dump());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->reason, "nein2026/12/17 Techniker anna angemeldet");
    const QuickAgentDetails d = parseQuickDetails(R"({"addr":"1.2.3.4\n","hostname":"PC\u0007-7","user":5})");
    EXPECT_EQ(d.address, "1.2.3.4");
    EXPECT_EQ(d.info.Hostname, "PC-7");
    EXPECT_EQ(d.info.User, "");
    EXPECT_EQ(parseQuickDetails("kein json").info.Hostname, "");
}

}  // namespace
}  // namespace orlo::server

namespace orlo::server {
namespace {

// Only what a node sealed with the shared secret, for this channel and
// lately, opens.
TEST(NodeSeal, OnlyAFreshMessageSealedWithTheSecretForItsChannelOpens) {
    const std::string secret(32, 's');
    const std::string text = R"({"t":"device","from":"a","device":"x"})";
    const std::int64_t now = 1'700'000'000'000;
    const std::string sealed = sealNodeMessage(secret, "orlo:bus:b", now, text);
    auto opened = openNodeMessage(secret, "orlo:bus:b", now + 1000, sealed);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(*opened, text);

    std::string changed = sealed;
    changed.back() = 'X';
    std::string badMac = sealed;
    badMac[sealed.find('.') + 1] = badMac[sealed.find('.') + 1] == '0' ? '1' : '0';
    struct Case {
        const char* what;
        std::string secret, channel, sealed;
        std::int64_t at;
    } cases[] = {
        {"text changed", secret, "orlo:bus:b", changed, now},
        {"seal changed", secret, "orlo:bus:b", badMac, now},
        {"another secret", std::string(32, 't'), "orlo:bus:b", sealed, now},
        {"another channel", secret, "orlo:bus:all", sealed, now},
        {"replayed later", secret, "orlo:bus:b", sealed, now + nodeSealSkewMs + 1},
        {"from the future", secret, "orlo:bus:b", sealed, now - nodeSealSkewMs - 1},
        {"not sealed", secret, "orlo:bus:b", text, now},
        {"cut short", secret, "orlo:bus:b", sealed.substr(0, 40), now},
        {"empty", secret, "orlo:bus:b", "", now},
        {"no time", secret, "orlo:bus:b", sealed.substr(sealed.find('.')), now},
    };
    for (const Case& c : cases) EXPECT_FALSE(openNodeMessage(c.secret, c.channel, c.at, c.sealed)) << c.what;
}

}  // namespace
}  // namespace orlo::server
