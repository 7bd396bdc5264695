#include "hub/hub.hpp"

#include "base/format.hpp"
#include "base/log.hpp"
#include "hub/console_json.hpp"
#include "hub/signed_in.hpp"
#include "util/digest.hpp"

namespace orlo::server {

namespace {

std::string deviceKey(const std::string& id) { return "device:" + id; }

}  // namespace

bool Hub::sendAgent(const std::string& key, const Msg& m) {
    auto k = agentKeys_.find(key);
    if (k == agentKeys_.end()) {
        auto elsewhere = nodeOfAgent(key);
        if (!elsewhere) return false;
        NodeMessage out;
        out.kind = NodeMessage::Kind::ToAgent;
        out.from = node();
        out.agentKey = key;
        out.msg = m;
        return s_.shared->bus->send(*elsewhere, encodeNodeMessage(out));
    }
    auto a = agents_.find(k->second);
    if (a == agents_.end()) return false;
    a->second.peer->send(encodeMsg(m));
    return true;
}

void Hub::sendConsole(std::uint64_t conn, const json& message) {
    auto it = consoles_.find(conn);
    if (it != consoles_.end()) it->second.peer->send(dumpJson(message));
}

void Hub::broadcastConsoles(const json& message) {
    const std::string text = dumpJson(message);
    for (auto& [id, c] : consoles_) c.peer->send(text);
}

void Hub::endSession(const std::string& id, std::string_view reason, bool tellAgent, bool tellConsole) {
    auto s = sessions_.remove(id);
    if (!s) return;
    if (s->auditId) auditBacklog_.ended(*s->auditId, reason);
    logf("Sitzung %s von %s mit %q beendet: %q", s->id.substr(0, 8), s->tech, s->target, reason);
    if (tellAgent) {
        Msg end;
        end.Type = msgtype::SessionEnd;
        end.Session = s->id;
        end.Error = std::string(reason);
        sendAgent(s->agentKey, end);
    }
    if (tellConsole) {
        sendConsole(s->console, json{{"type", "session-end"}, {"session", s->id}, {"reason", reason}});
    }
}

bool Hub::withinSignalLimits(RelaySession& s, SignalCount& side, bool description) {
    if (side.take(description)) return true;
    endSession(s.id, endreason::TooMuchSignalling, true, true);
    return false;
}

void Hub::expireRequests() {
    const TimePoint cutoff = s_.clock.now() - s_.config.requestExpiry;
    for (const std::string& sid : sessions_.requestedBefore(cutoff)) endSession(sid, endreason::NoAnswer, true, true);
}

void Hub::fromAgent(RelaySession& s, std::string_view event, const json& payload, const std::string& reason) {
    if (event == "accept") {
        if (s.state == SessionState::Accepted) return;
        s.state = SessionState::Accepted;
        if (s.auditId) auditBacklog_.accepted(*s.auditId);
        sendConsole(s.console, json{{"type", "accepted"}, {"session", s.id}});
    } else if (event == "reject") {
        endSession(s.id, reason.empty() ? std::string(endreason::Rejected) : reason, false, true);
    } else if (event == "end") {
        endSession(s.id, endreason::ByAgent, false, true);
    } else if (event == "busy") {
        endSession(s.id, "Dieser Kunde hat schon eine offene Anfrage.", false, true);
    } else if (event == "gone") {
        // Accepted sessions may go on peer to peer and end from the console.
        if (s.state == SessionState::Requested) endSession(s.id, endreason::AgentGone, false, true);
    } else if (s.state != SessionState::Accepted) {
        // Answers and candidates come only after the accept.
        return;
    } else if (!withinSignalLimits(s, s.fromAgent, event == "answer")) {
        return;
    } else if (event == "answer") {
        sendConsole(s.console, json{{"type", "answer"}, {"session", s.id}, {"sdp", payload}});
    } else if (event == "ice") {
        sendConsole(s.console, json{{"type", "ice"}, {"session", s.id}, {"candidate", payload}});
    }
}

std::vector<bool> Hub::devicesOnline(const std::vector<std::string>& ids) {
    std::vector<bool> out(ids.size());
    std::vector<std::string> ask;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        out[i] = agentKeys_.contains(deviceKey(ids[i]));
        if (!out[i]) ask.push_back(ids[i]);
    }
    if (ask.empty()) return out;
    auto held = s_.shared->presence->lookup(ask);
    for (std::size_t i = 0, j = 0; i < ids.size() && j < held.size(); ++i) {
        if (out[i]) continue;
        out[i] = held[j].has_value();
        if (out[i]) {
            onlineElsewhere_.insert(ids[i]);
        } else {
            onlineElsewhere_.erase(ids[i]);
        }
        ++j;
    }
    return out;
}

void Hub::announceDevice(const std::string& deviceId) {
    pushDevice(deviceId);
    NodeMessage m;
    m.kind = NodeMessage::Kind::Device;
    m.from = node();
    m.device = deviceId;
    s_.shared->bus->broadcast(encodeNodeMessage(m));
}

void Hub::pushDevice(const std::string& deviceId) {
    if (consoles_.empty()) return;
    auto record = s_.devices.get(deviceId);
    if (!record) {
        logf("Geräteliste: %v", record.error());
        return;
    }
    if (!*record) {
        broadcastConsoles(json{{"type", "device-removed"}, {"device", deviceId}});
        return;
    }
    broadcastConsoles(json{{"type", "device"}, {"device", deviceJson(**record, devicesOnline({deviceId}).front())}});
}

void Hub::loggedOut(std::string_view authToken) {
    NodeMessage m;
    m.kind = NodeMessage::Kind::Logout;
    m.from = node();
    m.login = sha256Hex(authToken);
    closeConsolesOfLogin(m.login);
    s_.shared->bus->broadcast(encodeNodeMessage(m));
}

void Hub::closeConsolesOfLogin(std::string_view tokenDigest) {
    for (auto& [id, c] : consoles_) {
        if (sha256Hex(c.authToken) == tokenDigest) c.peer->close(CloseWhy::Normal);
    }
}

void Hub::closeSignedOutConsoles() {
    for (auto& [id, c] : consoles_) {
        if (c.signedOut) continue;
        auto tech = signedInTechnician(s_, c.authToken);
        if (!tech) {
            // The database did not answer: the consoles stay, and the next
            // round asks again.
            if (auto held = nodeLog_.allow("sign-in")) {
                logf("%v – Konsolen bleiben offen%s", tech.error(),
                     *held ? format(" (%d weitere Fehler seit der letzten Meldung)", *held) : std::string());
            }
            return;
        }
        if (*tech) continue;
        c.signedOut = true;
        logf("Konsole von %s geschlossen: Anmeldung nicht mehr gültig", c.tech);
        c.peer->close(CloseWhy::Normal);
    }
}

void Hub::shutdown() {
    // Requests of other nodes' consoles to agents here will not be answered.
    for (const auto& [sid, r] : remoteSessions_) toConsoleNode(r.consoleNode, sid, "gone");
    remoteSessions_.clear();
    std::vector<std::string> ids;
    for (auto& [conn, c] : consoles_) {
        for (auto& sid : sessions_.ofConsole(conn)) ids.push_back(sid);
    }
    for (const auto& sid : ids) endSession(sid, endreason::ServerStops, true, true);
    for (auto& [id, a] : agents_) {
        a.peer->close(CloseWhy::Shutdown);
        if (a.role == Role::Device && agentKeys_.contains(a.key)) {
            s_.shared->presence->release(a.deviceId);
            announceDevice(a.deviceId);
        }
    }
    for (auto& [id, c] : consoles_) c.peer->close(CloseWhy::Shutdown);
    agents_.clear();
    agentKeys_.clear();
    consoles_.clear();
}

}  // namespace orlo::server
