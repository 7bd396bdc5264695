#include "hub.hpp"

#include "base/log.hpp"
#include "console_json.hpp"
#include "signed_in.hpp"

namespace orlo::server {

namespace {

std::string deviceKey(const std::string& id) { return "device:" + id; }

}  // namespace

bool Hub::sendAgent(const std::string& key, const Msg& m) {
    auto k = agentKeys_.find(key);
    if (k == agentKeys_.end()) return false;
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
    if (s->auditId) {
        if (auto st = s_.audit.sessionEnded(*s->auditId, reason); !st) logf("Audit: %v", st.error());
    }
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

bool Hub::deviceOnline(const std::string& deviceId) const { return agentKeys_.contains(deviceKey(deviceId)); }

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
    broadcastConsoles(json{{"type", "device"}, {"device", deviceJson(**record, deviceOnline(deviceId))}});
}

void Hub::closeConsolesOf(std::string_view authToken) {
    for (auto& [id, c] : consoles_) {
        if (c.authToken == authToken) c.peer->close(CloseWhy::Normal);
    }
}

void Hub::closeSignedOutConsoles() {
    for (auto& [id, c] : consoles_) {
        if (c.signedOut || signedInTechnician(s_, c.authToken)) continue;
        c.signedOut = true;
        logf("Konsole von %s geschlossen: Anmeldung nicht mehr gültig", c.tech);
        c.peer->close(CloseWhy::Normal);
    }
}

void Hub::shutdown() {
    std::vector<std::string> ids;
    for (auto& [conn, c] : consoles_) {
        for (auto& sid : sessions_.ofConsole(conn)) ids.push_back(sid);
    }
    for (const auto& sid : ids) endSession(sid, endreason::ServerStops, true, true);
    for (auto& [id, a] : agents_) a.peer->close(CloseWhy::Shutdown);
    for (auto& [id, c] : consoles_) c.peer->close(CloseWhy::Shutdown);
    agents_.clear();
    agentKeys_.clear();
    consoles_.clear();
}

}  // namespace orlo::server
