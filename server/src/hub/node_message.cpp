#include "hub/node_message.hpp"

#include "hub/signal_shapes.hpp"
#include "protocol/json_read.hpp"
#include "protocol/json_write.hpp"
#include "util/peer_text.hpp"

namespace orlo::server {
namespace {

using json = nlohmann::json;
namespace jr = jsonread;

constexpr std::size_t maxKey = 200;
constexpr std::size_t maxReason = 512;

bool isDigestHex(std::string_view s) {
    return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// An agent protocol message a node may hand to an agent on behalf of
// another, checked like the relay checks what it sends itself.
Status checkedAgentMsg(Msg& m) {
    const std::string& t = m.Type;
    if (t == msgtype::Offer) {
        auto d = checkedDescriptionText(m.SDP, "offer");
        if (!d) return fail(d.error());
        m.SDP = d->dump();
    } else if (t == msgtype::ICE) {
        auto c = checkedCandidateText(m.Candidate);
        if (!c) return fail(c.error());
        m.Candidate = c->dump();
    } else if (t != msgtype::SessionRequest && t != msgtype::SessionEnd && t != msgtype::Reboot &&
               t != msgtype::ServerError) {
        return fail("unerwarteter Nachrichtentyp");
    }
    if (t != msgtype::Reboot && t != msgtype::ServerError && m.Session.size() != 32) return fail("ungültige Sitzung");
    cleanPeerTexts(m);
    return {};
}

Status checkedPayload(NodeMessage& m, const json* raw) {
    if (m.event == "answer" || m.event == "ice") {
        if (!raw) return fail("\"payload\" fehlt");
        auto p = m.event == "answer" ? checkedDescription(*raw, "answer") : checkedCandidate(*raw);
        if (!p) return fail(p.error());
        m.payload = std::move(*p);
        return {};
    }
    if (m.event == "accept" || m.event == "reject" || m.event == "end" || m.event == "gone" || m.event == "busy") {
        return {};
    }
    return fail("unbekanntes Ereignis");
}

Status bounded(const std::string& text, std::size_t max, const char* what) {
    if (text.empty() || text.size() > max) return fail(std::string("ungültiges \"") + what + "\"");
    return {};
}

}  // namespace

std::string encodeNodeMessage(const NodeMessage& m) {
    json out{{"from", m.from}};
    switch (m.kind) {
        case NodeMessage::Kind::ToAgent:
            out["t"] = "agent";
            out["key"] = m.agentKey;
            out["msg"] = encodeMsg(m.msg);
            break;
        case NodeMessage::Kind::ToConsole:
            out["t"] = "console";
            out["session"] = m.session;
            out["event"] = m.event;
            if (!m.payload.is_null()) out["payload"] = m.payload;
            if (!m.reason.empty()) out["reason"] = m.reason;
            break;
        case NodeMessage::Kind::Device:
            out["t"] = "device";
            out["device"] = m.device;
            break;
        case NodeMessage::Kind::Logout:
            out["t"] = "logout";
            out["login"] = m.login;
            break;
    }
    return jsonwrite::dump(out);
}

Result<NodeMessage> parseNodeMessage(std::string_view text) {
    if (text.size() > maxNodeMessage) return fail("Knoten-Nachricht zu groß");
    const json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return fail("kein JSON-Objekt");
    NodeMessage m;
    std::string type;
    if (auto st = jr::field(doc, "t", type, jr::text); !st) return fail(st.error());
    if (auto st = jr::field(doc, "from", m.from, jr::text); !st) return fail(st.error());
    if (!validNodeId(m.from)) return fail("ungültiger Absender");
    if (type == "agent") {
        m.kind = NodeMessage::Kind::ToAgent;
        std::string raw;
        if (auto st = jr::field(doc, "key", m.agentKey, jr::text); !st) return fail(st.error());
        if (auto st = jr::field(doc, "msg", raw, jr::text); !st) return fail(st.error());
        if (auto st = bounded(m.agentKey, maxKey, "key"); !st) return fail(st.error());
        auto msg = decodeMsg(raw);
        if (!msg) return fail(msg.error());
        m.msg = std::move(*msg);
        if (auto st = checkedAgentMsg(m.msg); !st) return fail(st.error());
    } else if (type == "console") {
        m.kind = NodeMessage::Kind::ToConsole;
        if (auto st = jr::field(doc, "session", m.session, jr::text); !st) return fail(st.error());
        if (auto st = jr::field(doc, "event", m.event, jr::text); !st) return fail(st.error());
        if (auto st = jr::field(doc, "reason", m.reason, jr::text); !st) return fail(st.error());
        if (m.session.size() != 32) return fail("ungültige Sitzung");
        m.reason = cleanPeerText(m.reason, maxReason);
        if (auto st = checkedPayload(m, jr::member(doc, "payload")); !st) return fail(st.error());
    } else if (type == "device") {
        m.kind = NodeMessage::Kind::Device;
        if (auto st = jr::field(doc, "device", m.device, jr::text); !st) return fail(st.error());
        if (auto st = bounded(m.device, maxKey, "device"); !st) return fail(st.error());
    } else if (type == "logout") {
        m.kind = NodeMessage::Kind::Logout;
        if (auto st = jr::field(doc, "login", m.login, jr::text); !st) return fail(st.error());
        if (!isDigestHex(m.login)) return fail("ungültiges \"login\"");
    } else {
        return fail("unbekannte Knoten-Nachricht");
    }
    return m;
}

std::string encodeQuickDetails(const QuickAgentDetails& d) {
    return jsonwrite::dump(json{{"addr", d.address},
                                {"hostname", d.info.Hostname},
                                {"user", d.info.User},
                                {"os", d.info.OS},
                                {"version", d.info.Version}});
}

QuickAgentDetails parseQuickDetails(std::string_view text) {
    QuickAgentDetails d;
    if (text.size() > maxQuickDetails) return d;
    const json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return d;
    const auto take = [&](const char* key, std::size_t max) {
        std::string v;
        (void)jr::field(doc, key, v, jr::text);
        return cleanPeerText(v, max);
    };
    d.address = take("addr", 64);
    d.info.Hostname = take("hostname", peer_text_limits::hostname);
    d.info.User = take("user", peer_text_limits::user);
    d.info.OS = take("os", peer_text_limits::os);
    d.info.Version = take("version", peer_text_limits::version);
    return d;
}

}  // namespace orlo::server
