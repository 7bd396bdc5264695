// The hub between nodes: relaying a session's agent half for a console on
// another node, and keeping consoles' device lists right when devices come
// and go at other nodes.
#include <algorithm>

#include "base/format.hpp"
#include "base/log.hpp"
#include "hub/hub.hpp"
#include "state/node_bus.hpp"

namespace orlo::server {

namespace {

// What one agent may have open with consoles of other nodes at once; more
// are refused as if the agent were gone.
constexpr std::size_t remoteSessionsPerAgent = 16;

}  // namespace

std::optional<std::string> Hub::nodeOfAgent(const std::string& key) {
    if (key.starts_with("quick:")) {
        const std::string rest = key.substr(6);
        const std::size_t colon = rest.find(':');
        if (colon == std::string::npos) return std::nullopt;
        std::string holder = rest.substr(0, colon);
        if (holder == node() || !validNodeId(holder)) return std::nullopt;
        return holder;
    }
    if (key.starts_with("device:")) {
        auto held = s_.shared->presence->lookup({key.substr(7)}).front();
        if (!held || held->node == node()) return std::nullopt;
        return held->node;
    }
    return std::nullopt;
}

std::size_t Hub::pendingOfAgent(const std::string& key) const {
    std::size_t n = sessions_.pendingOfAgent(key);
    for (const auto& [sid, r] : remoteSessions_) n += r.agentKey == key && !r.accepted;
    return n;
}

void Hub::toConsoleNode(const std::string& consoleNode, const std::string& session, std::string_view event,
                        const json& payload, const std::string& reason) {
    NodeMessage m;
    m.kind = NodeMessage::Kind::ToConsole;
    m.from = node();
    m.session = session;
    m.event = std::string(event);
    m.payload = payload;
    m.reason = reason;
    s_.shared->bus->send(consoleNode, encodeNodeMessage(m));
}

void Hub::refuseNodeMessage(const std::string& kind, const Error& why) {
    ++refusedNodeMessages_;
    if (auto held = nodeLog_.allow("bus:" + kind)) {
        logf("Knoten-Nachricht verworfen (%v)%s, %d seit dem Start", why,
             *held ? format(" (%d weitere seit der letzten Meldung)", *held) : std::string(), refusedNodeMessages_);
    }
}

bool Hub::liveNode(const std::string& id) {
    if (liveNodes_.contains(id)) return true;
    // A node that started since: asked again, but not for every message.
    const TimePoint now = s_.clock.now();
    if (now - liveNodesRead_ < std::chrono::seconds(1)) return false;
    liveNodesRead_ = now;
    auto live = s_.shared->bus->otherLiveNodes();
    if (!live) return false;
    liveNodes_ = std::set<std::string>(live->begin(), live->end());
    return liveNodes_.contains(id);
}

void Hub::nodeMessage(const Result<std::string>& text) {
    if (!text) return refuseNodeMessage("seal", text.error());
    auto m = parseNodeMessage(*text);
    if (!m) return refuseNodeMessage("form", m.error());
    if (m->from == node()) return;  // our own broadcast
    if (!liveNode(m->from)) {
        return refuseNodeMessage("sender", Error(format("Absender %q ist kein laufender Knoten", m->from)));
    }
    switch (m->kind) {
        case NodeMessage::Kind::ToAgent:
            return nodeToAgent(*m);
        case NodeMessage::Kind::ToConsole:
            return nodeToConsole(*m);
        case NodeMessage::Kind::Device:
            return pushDevice(m->device);
        case NodeMessage::Kind::Logout:
            s_.auth.endedElsewhere(m->login);
            return closeConsolesOfLogin(m->login);
    }
}

void Hub::nodeToAgent(NodeMessage& m) {
    const Msg& msg = m.msg;
    auto k = agentKeys_.find(m.agentKey);
    auto a = k == agentKeys_.end() ? agents_.end() : agents_.find(k->second);
    const bool here = a != agents_.end();
    if (msg.Type == msgtype::SessionRequest) {
        std::size_t open = 0;
        for (const auto& [sid, r] : remoteSessions_) open += r.agentKey == m.agentKey;
        if (!here || open >= remoteSessionsPerAgent || remoteSessions_.contains(msg.Session) ||
            sessions_.find(msg.Session)) {
            return toConsoleNode(m.from, msg.Session, "gone");
        }
        if (pendingOfAgent(m.agentKey) >= relay_limits::pendingPerTarget) {
            return toConsoleNode(m.from, msg.Session, "busy");
        }
        remoteSessions_[msg.Session] = RemoteSession{m.agentKey, m.from};
    } else if (msg.Type == msgtype::Offer || msg.Type == msgtype::ICE || msg.Type == msgtype::SessionEnd) {
        // Only for a session that node opened with this agent.
        auto r = remoteSessions_.find(msg.Session);
        if (r == remoteSessions_.end() || r->second.agentKey != m.agentKey || r->second.consoleNode != m.from) return;
        if (msg.Type == msgtype::SessionEnd) remoteSessions_.erase(r);
    } else if (msg.Type == msgtype::ServerError) {
        // The device was removed at another node: it hears what it would
        // hear on its next greeting, and stops trying.
        if (!here || a->second.role != Role::Device || msg.Error != unknownDeviceText) return;
        const std::string device = a->second.deviceId;
        answerAndClose(a->second, msg);
        agentKeys_.erase(k);
        s_.shared->presence->release(device);
        return;
    } else if (msg.Type == msgtype::Reboot) {
        if (!here || a->second.role != Role::Device) return;
        logf("Neustart von Gerät %s durch %s (über Knoten %s)", a->second.deviceId, msg.Tech, m.from);
    }
    if (here) a->second.peer->send(encodeMsg(msg));
}

void Hub::nodeToConsole(const NodeMessage& m) {
    RelaySession* s = sessions_.find(m.session);
    // Only from the node that holds the session's agent.
    if (!s || nodeOfAgent(s->agentKey) != m.from) return;
    fromAgent(*s, m.event, m.payload, m.reason);
}

void Hub::renewPresence() {
    s_.shared->bus->heartbeat();
    // Devices that connected to another node since: this connection is stale.
    for (const std::string& device : s_.shared->presence->renew()) {
        auto k = agentKeys_.find("device:" + device);
        if (k == agentKeys_.end()) continue;
        if (auto a = agents_.find(k->second); a != agents_.end()) {
            a->second.role = Role::Done;
            a->second.peer->close(CloseWhy::Replaced);
        }
        agentKeys_.erase(k);
    }
    // Which nodes died is known only while Redis is there; until then
    // nothing is taken for dead.
    const auto live = s_.shared->bus->otherLiveNodes();
    if (live) {
        liveNodes_ = std::set<std::string>(live->begin(), live->end());
        liveNodesRead_ = s_.clock.now();
    }
    const auto alive = [&](const std::string& other) { return !live || liveNodes_.contains(other); };
    // The consoles of a node that died are gone, as a closed console is.
    std::erase_if(remoteSessions_, [&](const auto& entry) {
        if (alive(entry.second.consoleNode)) return false;
        Msg end;
        end.Type = msgtype::SessionEnd;
        end.Session = entry.first;
        end.Error = std::string(endreason::ConsoleGone);
        sendAgent(entry.second.agentKey, end);
        return true;
    });
    // Requests to agents of a node that died will not be answered.
    for (const std::string& sid : sessions_.requestedBefore(TimePoint::max())) {
        const std::string key = sessions_.find(sid)->agentKey;
        if (agentKeys_.contains(key)) continue;
        bool gone = false;
        if (key.starts_with("device:")) {
            gone = !nodeOfAgent(key);
        } else if (auto holder = nodeOfAgent(key)) {
            gone = !alive(*holder);
        }
        if (gone) endSession(sid, endreason::AgentGone, false, true);
    }
    // Devices of a node that died expire without a word from it.
    if (onlineElsewhere_.empty()) return;
    const std::vector<std::string> ids(onlineElsewhere_.begin(), onlineElsewhere_.end());
    const std::vector<bool> online = devicesOnline(ids);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (!online[i]) pushDevice(ids[i]);
    }
}

}  // namespace orlo::server
