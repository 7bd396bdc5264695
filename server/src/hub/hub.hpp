// The server's switchboard: agents (quick-mode and enrolled devices) on
// "/ws/agent", technicians' consoles on "/ws/console", and the sessions that
// join one of each. Everything runs on the I/O thread, so there are no locks.
//
// Agent side (agent_hub.cpp): greetings, support codes, enrolment, and the
// agent's half of each session's signalling. Console side (console_hub.cpp):
// the console's commands. Relay (hub.cpp): the sessions between them.
// Between nodes (node_hub.cpp): a session lives on its console's node; when
// its agent is held by another node, that node relays the agent's half over
// the node bus, and keeps a note of the session to check the agent against.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "hub/node_message.hpp"
#include "hub/services.hpp"
#include "hub/sessions.hpp"
#include "hub/ws_peer.hpp"
#include "protocol/msg.hpp"
#include "store/audit_backlog.hpp"
#include "util/log_throttle.hpp"

namespace orlo::server {

// Reasons a session ends, as the console and the agent see them. The agent
// tells the customer "<tech> hat die Fernwartung beendet." for reasons that
// contain "Techniker hat".
namespace endreason {
inline constexpr std::string_view ByTechnician = "Techniker hat die Sitzung beendet";
inline constexpr std::string_view ConsoleGone = "Techniker hat die Verbindung getrennt";
inline constexpr std::string_view ByAgent = "Sitzung beendet";
inline constexpr std::string_view AgentGone = "Verbindung zum Kunden getrennt";
inline constexpr std::string_view Rejected = "Abgelehnt";
inline constexpr std::string_view DeviceRemoved = "Gerät entfernt";
inline constexpr std::string_view ServerStops = "Server wird beendet";
inline constexpr std::string_view TooMuchSignalling = "Zu viele Signalisierungsnachrichten";
inline constexpr std::string_view NoAnswer = "Keine Antwort vom Kunden";
// The console found no direct path to the customer (console "end" with
// reason "no-route").
inline constexpr std::string_view NoDirectConnection =
    "Keine direkte Verbindung zum Kunden möglich – ein TURN-Server ist nötig";
}  // namespace endreason

// The exact error text that makes an enrolled agent stop for good.
inline constexpr std::string_view unknownDeviceText = "unbekanntes Gerät";

class Hub {
public:
    explicit Hub(Services& services) : s_(services) {}
    Hub(const Hub&) = delete;
    Hub& operator=(const Hub&) = delete;

    // `address`: the client's address (the proxy's client behind a trusted
    // proxy), for the audit log.
    WsHandlers attachAgent(std::shared_ptr<WsPeer> peer, std::string address);
    // A console of technician `tech`, logged in with the cookie session
    // `authToken`.
    WsHandlers attachConsole(std::shared_ptr<WsPeer> peer, std::string tech, std::string authToken,
                             std::string address);
    // A cookie session was logged out here: closes its consoles, and tells
    // the other nodes to do the same.
    void loggedOut(std::string_view authToken);
    // Closes the consoles whose cookie session has ended or whose account
    // was removed, disabled or given a new password.
    void closeSignedOutConsoles();
    // Ends requests the customer has not answered within the configured time.
    void expireRequests();
    // What waited for Redis or the database: the support codes of quick
    // agents that greeted meanwhile, and updates of audit entries.
    void retryWaiting();
    // Ends every session and closes every connection.
    void shutdown();
    // A message from another node (any text: it is checked here), or why
    // the bus refused one.
    void nodeMessage(const Result<std::string>& text);
    // Renews this node's presence, gives up devices that connected to
    // another node since, and ends what hung on nodes that died; every third
    // of the presence expiry.
    void renewPresence();

private:
    using json = nlohmann::json;

    enum class Role {
        Fresh,   // nothing received yet
        Quick,   // quick-mode agent
        Device,  // enrolled device, greeted
        Done,    // answered (enrolment, refused greeting) and closing
    };
    struct AgentConn {
        std::shared_ptr<WsPeer> peer;
        std::string address;
        Role role = Role::Fresh;
        std::string key;  // "quick:<node>:<conn>" or "device:<id>" once greeted
        std::string deviceId;
        std::optional<DeviceInfo> info;  // quick mode: from the greeting
    };
    struct ConsoleConn {
        std::shared_ptr<WsPeer> peer;
        std::string tech;
        std::string authToken;
        std::string address;
        bool signedOut = false;  // closing since its login ended
    };

    // ---- agent side (agent_hub.cpp)
    void agentMessage(std::uint64_t conn, std::string_view text);
    void agentClosed(std::uint64_t conn);
    void helloQuick(AgentConn& a, const Msg& m);
    // Issues a code to a quick agent and sends it "quick-code".
    Status sendCode(AgentConn& a);
    void retryCodes();
    void helloDevice(AgentConn& a, const Msg& m);
    void enroll(AgentConn& a, const Msg& m);
    // `payload`: the checked description or candidate of an "answer" or "ice".
    void agentSessionMessage(AgentConn& a, const Msg& m, const json& payload);
    void agentViolation(AgentConn& a, std::string_view why);
    // Sends a last message and closes.
    void answerAndClose(AgentConn& a, const Msg& m);

    // ---- console side (console_hub.cpp)
    void consoleMessage(std::uint64_t conn, std::string_view text);
    void consoleClosed(std::uint64_t conn);
    // Each handler answers the command; an error result means the command was
    // malformed, and the console is disconnected.
    Status cmdDevices(ConsoleConn& c, const json& doc, const json& id);
    Status cmdConnect(ConsoleConn& c, const json& doc, const json& id);
    Status cmdSignal(ConsoleConn& c, const json& doc, const json& id);
    Status cmdEnd(ConsoleConn& c, const json& doc, const json& id);
    Status cmdReboot(ConsoleConn& c, const json& doc, const json& id);
    Status cmdDeviceRemove(ConsoleConn& c, const json& doc, const json& id);
    Status cmdTokens(ConsoleConn& c, const json& doc, const json& id);
    Status cmdTokenCreate(ConsoleConn& c, const json& doc, const json& id);
    Status cmdTokenRevoke(ConsoleConn& c, const json& doc, const json& id);
    Status cmdAudit(ConsoleConn& c, const json& doc, const json& id);
    void reply(ConsoleConn& c, const json& id, json message);
    void replyError(ConsoleConn& c, const json& id, std::string_view text);

    // ---- relay (hub.cpp)
    // Writes to the agent that holds `key` now, on this node or another;
    // false when none does.
    bool sendAgent(const std::string& key, const Msg& m);
    void sendConsole(std::uint64_t conn, const json& message);
    void broadcastConsoles(const json& message);
    // Removes the session, closes its audit entry and tells the sides asked
    // for: the agent gets "session-end" with `reason`, the console a
    // "session-end" push.
    void endSession(const std::string& id, std::string_view reason, bool tellAgent, bool tellConsole);
    // Counts one description or candidate of a side against the session's
    // limits; past them the session ends on both sides and false comes back.
    bool withinSignalLimits(RelaySession& s, SignalCount& side, bool description);
    // What an agent said about a session of this node: "accept", "reject",
    // "end", "answer", "ice" (with the checked `payload`), or what its node
    // said: "gone", "busy" (the agent has an open request already).
    void fromAgent(RelaySession& s, std::string_view event, const json& payload, const std::string& reason);
    // Whether each device is held by this node or another.
    std::vector<bool> devicesOnline(const std::vector<std::string>& ids);
    // Tells every console of this node the device's current record and state.
    void pushDevice(const std::string& deviceId);
    // The same on every node.
    void announceDevice(const std::string& deviceId);
    // Closes this node's consoles of the login with this token digest.
    void closeConsolesOfLogin(std::string_view tokenDigest);

    // ---- between nodes (node_hub.cpp)
    // A session of another node with an agent of this one.
    struct RemoteSession {
        std::string agentKey;
        std::string consoleNode;
        bool accepted = false;
    };
    // Requests not yet accepted to an agent of this node, from consoles here
    // and at other nodes.
    std::size_t pendingOfAgent(const std::string& key) const;
    const std::string& node() const { return s_.shared->node; }
    // The node that holds `key` now, if another one does.
    std::optional<std::string> nodeOfAgent(const std::string& key);
    void toConsoleNode(const std::string& node, const std::string& session, std::string_view event,
                       const json& payload = {}, const std::string& reason = {});
    void nodeToAgent(NodeMessage& m);
    // Drops a node message: counted, and logged at most every 10 s per
    // kind of fault ("seal", "form", "sender").
    void refuseNodeMessage(const std::string& kind, const Error& why);
    // Whether `id` names a node whose heartbeat is current.
    bool liveNode(const std::string& id);
    void nodeToConsole(const NodeMessage& m);

    Services& s_;
    SessionTable sessions_;
    std::map<std::uint64_t, AgentConn> agents_;
    std::map<std::string, std::uint64_t> agentKeys_;  // greeted agents: key → connection
    // Quick agents whose greeting or renewal found no code store (Redis away).
    std::set<std::uint64_t> awaitingCode_;
    std::map<std::uint64_t, ConsoleConn> consoles_;
    std::map<std::string, RemoteSession> remoteSessions_;  // by session id
    // Devices this node's consoles were told are online at another node.
    std::set<std::string> onlineElsewhere_;
    LogThrottle nodeLog_{s_.clock};
    AuditBacklog auditBacklog_{s_.audit, s_.clock};
    std::uint64_t refusedNodeMessages_ = 0;
    std::set<std::string> liveNodes_;  // other nodes, as last read
    TimePoint liveNodesRead_{};
};

}  // namespace orlo::server
