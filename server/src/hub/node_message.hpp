// What nodes tell each other over the node bus, and what they leave in
// Redis about an agent for the others. It comes from Redis, so it is read
// like a peer's message: bounded in size, every member checked, signalling
// payloads checked and rebuilt with the shapes the relay uses, agent
// protocol messages read by the agent protocol's own reader.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "protocol/msg.hpp"
#include "state/node_bus.hpp"

namespace orlo::server {


struct NodeMessage {
    enum class Kind {
        ToAgent,    // for an agent this node holds: `agentKey`, `msg`
        ToConsole,  // for a session this node holds: `session`, `event`, `payload`, `reason`
        Device,     // `device` came online, went offline or changed
        Logout,     // the login with the token digest `login` ended
    };
    Kind kind = Kind::Device;
    std::string from;  // the sending node

    std::string agentKey;
    Msg msg;

    std::string session;
    std::string event;  // "accept", "reject", "end", "answer", "ice", "gone", "busy"
    nlohmann::json payload;
    std::string reason;

    std::string device;

    std::string login;  // SHA-256 of the token, lower-case hex
};

std::string encodeNodeMessage(const NodeMessage& m);
Result<NodeMessage> parseNodeMessage(std::string_view text);

// A quick-mode agent as its node describes it to consoles on other nodes.
struct QuickAgentDetails {
    std::string address;
    DeviceInfo info;
};
std::string encodeQuickDetails(const QuickAgentDetails& d);
// Details longer than this are not read.
inline constexpr std::size_t maxQuickDetails = 16 * 1024;
// Texts cleaned and cut as the agent's own would be; empty ones when malformed.
QuickAgentDetails parseQuickDetails(std::string_view text);

}  // namespace orlo::server
