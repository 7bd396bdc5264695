// The agent's side of the hub: what "/ws/agent" accepts and answers.
#include <nlohmann/json.hpp>

#include "base/format.hpp"
#include "base/log.hpp"
#include "hub/console_json.hpp"
#include "hub/hub.hpp"
#include "hub/signal_shapes.hpp"
#include "store/enrolment.hpp"
#include "util/peer_text.hpp"

namespace orlo::server {

namespace {

Msg errorMsg(std::string_view text) {
    Msg m;
    m.Type = msgtype::ServerError;
    m.Error = std::string(text);
    return m;
}

// The field a message of its type must carry but lacks; nullopt when it is
// complete.
std::optional<std::string_view> missingField(const Msg& m) {
    const std::string& t = m.Type;
    if ((t == msgtype::SessionAccept || t == msgtype::SessionReject || t == msgtype::SessionEnd ||
         t == msgtype::Answer || t == msgtype::ICE) &&
        m.Session.empty()) {
        return "session";
    }
    return std::nullopt;
}

// The description of an "answer" or the candidate of an "ice", checked and
// rebuilt for the console; null for every other type.
Result<nlohmann::json> relayedPayload(const Msg& m) {
    if (m.Type == msgtype::Answer) return checkedDescriptionText(m.SDP, "answer");
    if (m.Type == msgtype::ICE) return checkedCandidateText(m.Candidate);
    return nlohmann::json();
}

bool isSessionMessage(std::string_view t) {
    return t == msgtype::SessionAccept || t == msgtype::SessionReject || t == msgtype::SessionEnd ||
           t == msgtype::Answer || t == msgtype::ICE;
}

}  // namespace

WsHandlers Hub::attachAgent(std::shared_ptr<WsPeer> peer, std::string address) {
    const std::uint64_t conn = peer->id();
    agents_[conn] = AgentConn{std::move(peer), std::move(address)};
    return WsHandlers{
        [this, conn](std::string_view text) { agentMessage(conn, text); },
        [this, conn] { agentClosed(conn); },
    };
}

void Hub::agentMessage(std::uint64_t conn, std::string_view text) {
    auto it = agents_.find(conn);
    if (it == agents_.end()) return;
    AgentConn& a = it->second;
    auto decoded = decodeMsg(text);
    if (!decoded) return agentViolation(a, decoded.error().message());
    cleanPeerTexts(*decoded);
    const Msg& m = *decoded;
    if (auto missing = missingField(m)) return agentViolation(a, format("%q ohne gültiges %q", m.Type, *missing));
    const auto payload = relayedPayload(m);
    if (!payload) return agentViolation(a, format("%q: %v", m.Type, payload.error()));

    switch (a.role) {
        case Role::Fresh:
            if (m.Type == msgtype::HelloQuick) return helloQuick(a, m);
            if (m.Type == msgtype::HelloDevice) return helloDevice(a, m);
            if (m.Type == msgtype::Enroll) return enroll(a, m);
            return agentViolation(a, format("%q vor der Begrüßung", m.Type));
        case Role::Quick:
            if (m.Type == msgtype::HelloQuick) return helloQuick(a, m);
            if (isSessionMessage(m.Type)) return agentSessionMessage(a, m, *payload);
            return agentViolation(a, format("unerwartetes %q", m.Type));
        case Role::Device:
            if (isSessionMessage(m.Type)) return agentSessionMessage(a, m, *payload);
            return agentViolation(a, format("unerwartetes %q", m.Type));
        case Role::Done:
            return;
    }
}

void Hub::agentViolation(AgentConn& a, std::string_view why) {
    if (auto held = s_.violationLog.allow(a.address)) {
        logf("Agent %s: Protokollfehler (%s) – Verbindung getrennt%s", a.address, why,
             *held ? format(" (%d weitere seit der letzten Meldung)", *held) : std::string());
    }
    a.role = Role::Done;
    a.peer->close(CloseWhy::Violation);
}

void Hub::answerAndClose(AgentConn& a, const Msg& m) {
    a.role = Role::Done;
    a.peer->send(encodeMsg(m));
    a.peer->close(CloseWhy::Normal);
}

void Hub::helloQuick(AgentConn& a, const Msg& m) {
    const std::uint64_t conn = a.peer->id();
    if (a.role == Role::Fresh) {
        a.role = Role::Quick;
        a.peer->greeted(QueueLimit::Small);
        a.key = "quick:" + node() + ":" + std::to_string(conn);
        agentKeys_[a.key] = conn;
        logf("Schnellhilfe verbunden von %s (%q)", a.peer->remote(), m.Info ? m.Info->Hostname : std::string("?"));
    }
    if (m.Info) a.info = m.Info;
    if (awaitingCode_.contains(conn)) return;  // it gets one as soon as there is one
    if (auto st = sendCode(a); !st) {
        if (auto held = nodeLog_.allow("code")) {
            logf("Support-Code: %v%s", st.error(),
                 *held ? format(" (%d weitere seit der letzten Meldung)", *held) : std::string());
        }
        // The agent shows this and waits; it asks again only once it has a
        // code, so the code comes from here when the store answers again.
        a.peer->send(encodeMsg(errorMsg("Zurzeit ist kein Support-Code verfügbar.")));
        awaitingCode_.insert(conn);
    }
}

Status Hub::sendCode(AgentConn& a) {
    auto code = s_.codes.issue(a.peer->id(), encodeQuickDetails({a.address, a.info.value_or(DeviceInfo{})}));
    if (!code) return fail(code.error());
    Msg reply;
    reply.Type = msgtype::QuickCode;
    reply.Code = code->code;
    reply.Expires = code->expires;
    a.peer->send(encodeMsg(reply));
    return {};
}

void Hub::retryWaiting() {
    auditBacklog_.retry();
    retryCodes();
}

void Hub::retryCodes() {
    while (!awaitingCode_.empty()) {
        const std::uint64_t conn = *awaitingCode_.begin();
        auto it = agents_.find(conn);
        if (it != agents_.end() && !sendCode(it->second)) return;  // still away: all wait on
        awaitingCode_.erase(conn);
    }
}

void Hub::helloDevice(AgentConn& a, const Msg& m) {
    Result<bool> known = false;
    if (!m.Device.empty() && !m.Secret.empty()) known = s_.devices.check(m.Device, m.Secret);
    if (!known) {
        logf("Geräteanmeldung: %v", known.error());
        return answerAndClose(a, errorMsg("Serverfehler"));
    }
    if (!*known) {
        logf("Gerät %q von %s abgewiesen: unbekannt oder falsches Geheimnis", m.Device, a.peer->remote());
        return answerAndClose(a, errorMsg(unknownDeviceText));
    }
    const std::uint64_t conn = a.peer->id();
    a.role = Role::Device;
    a.peer->greeted(QueueLimit::Large);
    a.deviceId = m.Device;
    a.key = "device:" + m.Device;
    // A device that reconnects before its old connection was noticed dead
    // takes over; the old one is closed and its sessions stay with the device.
    if (auto k = agentKeys_.find(a.key); k != agentKeys_.end() && k->second != conn) {
        if (auto old = agents_.find(k->second); old != agents_.end()) {
            old->second.role = Role::Done;
            old->second.peer->close(CloseWhy::Replaced);
        }
    }
    agentKeys_[a.key] = conn;
    s_.shared->presence->claim(m.Device, a.address);
    if (auto st = s_.devices.seen(m.Device, m.Info); !st) logf("Gerät %s: %v", m.Device, st.error());

    auto record = s_.devices.get(m.Device);
    Msg ok;
    ok.Type = msgtype::HelloOK;
    ok.Device = m.Device;
    if (record && *record) ok.Name = (*record)->name;
    if (s_.config.publicUrl.starts_with("https://")) ok.Server = s_.config.publicUrl;
    a.peer->send(encodeMsg(ok));
    logf("Gerät %s (%q) angemeldet von %s", m.Device, ok.Name, a.peer->remote());
    announceDevice(m.Device);
}

void Hub::enroll(AgentConn& a, const Msg& m) {
    const DeviceInfo info = m.Info.value_or(DeviceInfo{});
    auto made = enrollDevice(s_.db, s_.tokens, s_.devices, s_.audit, m.Token, info, a.address);
    if (!made) {
        const bool refused = is(made.error(), ErrTokenRefused);
        logf("Registrierung von %s (%q) abgelehnt: %v", a.peer->remote(), info.Hostname, made.error());
        return answerAndClose(a, errorMsg(refused ? ErrTokenRefused.message() : "Registrierung fehlgeschlagen"));
    }
    logf("Gerät %s (%q) registriert mit Token %s…", made->id, info.Hostname, m.Token.substr(0, 4));
    Msg reply;
    reply.Type = msgtype::Enrolled;
    reply.Device = made->id;
    reply.Secret = made->secret;
    answerAndClose(a, reply);
    announceDevice(made->id);
}

void Hub::agentSessionMessage(AgentConn& a, const Msg& m, const json& payload) {
    const std::string& t = m.Type;
    const std::string_view event = t == msgtype::SessionAccept   ? "accept"
                                   : t == msgtype::SessionReject ? "reject"
                                   : t == msgtype::SessionEnd    ? "end"
                                   : t == msgtype::Answer        ? "answer"
                                                                 : "ice";
    // The support code has done its job once a session is accepted: nobody
    // else who heard it may use it now. The agent asks for a new one when
    // its sessions end.
    const auto acceptedHere = [&] {
        if (event == "accept" && a.role == Role::Quick) s_.codes.release(a.peer->id());
    };
    // Only the agent a session was opened with may speak for it; anything
    // else (an ended session, a guessed id) is dropped without a word.
    if (RelaySession* s = sessions_.findForAgent(m.Session, a.key)) {
        acceptedHere();
        return fromAgent(*s, event, payload, m.Error);
    }
    auto r = remoteSessions_.find(m.Session);
    if (r == remoteSessions_.end() || r->second.agentKey != a.key) return;
    acceptedHere();
    const std::string consoleNode = r->second.consoleNode;
    if (event == "accept") r->second.accepted = true;
    if (event == "reject" || event == "end") remoteSessions_.erase(r);
    toConsoleNode(consoleNode, m.Session, event, payload, m.Error);
}

void Hub::agentClosed(std::uint64_t conn) {
    auto it = agents_.find(conn);
    if (it == agents_.end()) return;
    const AgentConn a = std::move(it->second);
    agents_.erase(it);
    awaitingCode_.erase(conn);
    s_.codes.release(conn);
    if (a.key.empty()) return;
    auto k = agentKeys_.find(a.key);
    // A replaced connection leaves the device and its sessions to its
    // successor.
    if (k == agentKeys_.end() || k->second != conn) return;
    agentKeys_.erase(k);
    if (!a.deviceId.empty()) s_.shared->presence->release(a.deviceId);
    std::erase_if(remoteSessions_, [&](const auto& entry) {
        if (entry.second.agentKey != a.key) return false;
        toConsoleNode(entry.second.consoleNode, entry.first, "gone");
        return true;
    });
    // A request the agent never answered will not be answered now; accepted
    // sessions may go on peer to peer and end from the console.
    for (const std::string& sid : sessions_.ofAgent(a.key)) {
        RelaySession* s = sessions_.find(sid);
        if (s && s->state == SessionState::Requested) endSession(sid, endreason::AgentGone, false, true);
    }
    if (!a.deviceId.empty()) {
        logf("Gerät %s getrennt", a.deviceId);
        announceDevice(a.deviceId);
    }
}

}  // namespace orlo::server
