// The sessions the server relays: each joins exactly one console connection
// and one agent, and signalling of a session goes between those two only.
// An agent is named by a key that outlives its connection for enrolled
// devices ("device:<id>"), so a device that reconnects keeps its sessions; a
// quick-mode agent's key is its node and connection ("quick:<node>:<connection>").
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"

namespace orlo::server {

// What one session may carry, so that neither side can flood the other
// through the server, and what may wait for customers at once.
namespace relay_limits {
inline constexpr int descriptionsPerSide = 1;
inline constexpr int candidatesPerSide = 50;
inline constexpr std::size_t pendingPerConsole = 8;
inline constexpr std::size_t pendingPerTarget = 1;
}  // namespace relay_limits

// Signalling one side of a session has sent so far.
struct SignalCount {
    int descriptions = 0;
    int candidates = 0;

    // Counts one more; false once that goes past the session's limit.
    bool take(bool description) {
        int& n = description ? descriptions : candidates;
        ++n;
        return n <= (description ? relay_limits::descriptionsPerSide : relay_limits::candidatesPerSide);
    }
};

enum class SessionState {
    Requested,  // "session-request" sent, no answer yet
    Accepted,   // the agent accepted; signalling flows
};

struct RelaySession {
    std::string id;
    std::uint64_t console = 0;  // console connection
    std::string agentKey;
    std::string tech;
    std::string target;  // as the audit log names it
    SessionState state = SessionState::Requested;
    std::optional<std::int64_t> auditId;
    TimePoint requested{};
    SignalCount fromConsole;
    SignalCount fromAgent;
};

class SessionTable {
public:
    // Enters a session with a fresh random id and gives it.
    RelaySession& open(std::uint64_t console, std::string agentKey, std::string tech, std::string target);
    RelaySession* find(const std::string& id);
    // The session `id` if it belongs to that console connection or agent.
    RelaySession* findForConsole(const std::string& id, std::uint64_t console);
    RelaySession* findForAgent(const std::string& id, const std::string& agentKey);
    std::vector<std::string> ofConsole(std::uint64_t console) const;
    std::vector<std::string> ofAgent(const std::string& agentKey) const;
    std::optional<RelaySession> remove(const std::string& id);
    // Requests not yet accepted: of a console, to an agent, and those made
    // before `t`.
    std::size_t pendingOfConsole(std::uint64_t console) const;
    std::size_t pendingOfAgent(const std::string& agentKey) const;
    std::vector<std::string> requestedBefore(TimePoint t) const;
    std::size_t size() const { return sessions_.size(); }

private:
    std::map<std::string, RelaySession> sessions_;
};

}  // namespace orlo::server
