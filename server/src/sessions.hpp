// The sessions the server relays: each joins exactly one console connection
// and one agent, and signalling of a session goes between those two only.
// An agent is named by a key that outlives its connection for enrolled
// devices ("device:<id>"), so a device that reconnects keeps its sessions; a
// quick-mode agent's key is its connection ("quick:<connection>").
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orlo::server {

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
    std::size_t size() const { return sessions_.size(); }

private:
    std::map<std::string, RelaySession> sessions_;
};

}  // namespace orlo::server
