// A console and a quick agent joined by one session, and the signalling
// both sides send in it.
#pragma once

#include <memory>
#include <string>

#include "server_rig.hpp"

namespace orlo::server::test {

inline const json offerSdp{{"type", "offer"}, {"sdp", "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n"}};
inline const json answerSdp{{"type", "answer"}, {"sdp", "v=0\r\no=- 3 4 IN IP4 127.0.0.1\r\n"}};
inline const json candidate{{"candidate", "candidate:1 1 udp 1 127.0.0.1 5000 typ host"}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}};

// One console connected to one quick agent: the session is requested, and
// accept() has the customer accept it.
struct Pair {
    std::unique_ptr<TestWs> console;
    std::unique_ptr<TestWs> agent;
    std::string code;
    std::string session;

    Pair(ServerRig& rig, const std::string& tech) {
        console = rig.console(tech);
        agent = rig.agent();
        code = ServerRig::greetQuick(*agent, "PC-" + tech);
        auto reply = ServerRig::request(*console, {{"type", "connect"}, {"code", code}}, 1);
        session = reply.value("session", "");
        auto request = agent->nextOfType("session-request");
        EXPECT_TRUE(request);
        EXPECT_EQ((*request)["session"], session);
        EXPECT_EQ((*request)["tech"], tech);
        EXPECT_EQ((*request)["consent"], true);
    }
    void accept() {
        agent->sendJson({{"type", "session-accept"}, {"session", session}});
        auto accepted = console->nextOfType("accepted");
        ASSERT_TRUE(accepted);
        EXPECT_EQ((*accepted)["session"], session);
    }
};

}  // namespace orlo::server::test
