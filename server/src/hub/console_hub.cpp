// The console's side of the hub: the commands of "/ws/console".
#include <algorithm>
#include <chrono>

#include "base/log.hpp"
#include "hub/console_json.hpp"
#include "hub/hub.hpp"
#include "hub/signal_shapes.hpp"
#include "hub/turn_credentials.hpp"
#include "protocol/json_read.hpp"
#include "state/codes.hpp"
#include "util/unix_time.hpp"

namespace orlo::server {

namespace {

namespace jr = jsonread;

// A required text member; fails when missing, empty or not a text.
Status requiredText(const nlohmann::json& doc, const char* key, std::string& out) {
    if (auto st = jr::field(doc, key, out, jr::text); !st) return st;
    if (out.empty()) return fail(std::string("\"") + key + "\" fehlt");
    return {};
}


}  // namespace

WsHandlers Hub::attachConsole(std::shared_ptr<WsPeer> peer, std::string tech, std::string authToken,
                              std::string address) {
    const std::uint64_t conn = peer->id();
    logf("Konsole von %s (%s) verbunden", tech, address);
    // The login was its greeting.
    peer->greeted(QueueLimit::Large);
    ConsoleConn& c = consoles_[conn] =
        ConsoleConn{std::move(peer), std::move(tech), std::move(authToken), std::move(address)};
    c.peer->send(dumpJson(json{{"type", "hello"},
                               {"tech", c.tech},
                               {"quickConsent", !s_.config.quickNoConsent},
                               {"iceServers", iceServersJson(s_.config.iceServers)}}));
    return WsHandlers{
        [this, conn](std::string_view text) { consoleMessage(conn, text); },
        [this, conn] { consoleClosed(conn); },
    };
}

void Hub::reply(ConsoleConn& c, const json& id, json message) {
    if (!id.is_null()) message["id"] = id;
    c.peer->send(dumpJson(message));
}

void Hub::replyError(ConsoleConn& c, const json& id, std::string_view text) {
    reply(c, id, json{{"type", "error"}, {"error", text}});
}

void Hub::consoleMessage(std::uint64_t conn, std::string_view text) {
    auto it = consoles_.find(conn);
    if (it == consoles_.end()) return;
    ConsoleConn& c = it->second;
    const json doc = json::parse(text, nullptr, false);
    Status st;
    std::string type;
    json id;
    if (doc.is_discarded() || !doc.is_object()) {
        st = fail("kein JSON-Objekt");
    } else {
        st = requiredText(doc, "type", type);
        if (const json* v = jr::member(doc, "id"); st && v) {
            if (v->is_string() || v->is_number_integer() || v->is_number_unsigned()) {
                id = *v;
            } else {
                st = fail("\"id\" ist weder Text noch ganze Zahl");
            }
        }
    }
    if (st) {
        using Handler = Status (Hub::*)(ConsoleConn&, const json&, const json&);
        static const std::pair<std::string_view, Handler> handlers[] = {
            {"devices", &Hub::cmdDevices},
            {"connect", &Hub::cmdConnect},
            {"offer", &Hub::cmdSignal},
            {"ice", &Hub::cmdSignal},
            {"end", &Hub::cmdEnd},
            {"reboot", &Hub::cmdReboot},
            {"device-remove", &Hub::cmdDeviceRemove},
            {"tokens", &Hub::cmdTokens},
            {"token-create", &Hub::cmdTokenCreate},
            {"token-revoke", &Hub::cmdTokenRevoke},
            {"audit", &Hub::cmdAudit},
        };
        auto h = std::find_if(std::begin(handlers), std::end(handlers), [&](auto& p) { return p.first == type; });
        st = h == std::end(handlers) ? fail("unbekannter Befehl \"" + type + "\"") : (this->*(h->second))(c, doc, id);
    }
    if (!st) {
        logf("Konsole von %s (%s): Protokollfehler (%s) – Verbindung getrennt", c.tech, c.peer->remote(),
             st.error().message());
        c.peer->close(CloseWhy::Violation);
        // Its sessions end as the connection ends.
    }
}

void Hub::consoleClosed(std::uint64_t conn) {
    auto it = consoles_.find(conn);
    if (it == consoles_.end()) return;
    logf("Konsole von %s getrennt", it->second.tech);
    for (const std::string& sid : sessions_.ofConsole(conn)) endSession(sid, endreason::ConsoleGone, true, false);
    consoles_.erase(it);
}

Status Hub::cmdDevices(ConsoleConn& c, const json&, const json& id) {
    auto list = s_.devices.list();
    if (!list) {
        logf("Geräteliste: %v", list.error());
        replyError(c, id, "Serverfehler");
        return {};
    }
    std::vector<std::string> ids;
    for (const DeviceRecord& d : *list) ids.push_back(d.id);
    const std::vector<bool> online = devicesOnline(ids);
    json devices = json::array();
    for (std::size_t i = 0; i < list->size(); ++i) devices.push_back(deviceJson((*list)[i], online[i]));
    reply(c, id, json{{"type", "devices"}, {"devices", std::move(devices)}});
    return {};
}

Status Hub::cmdConnect(ConsoleConn& c, const json& doc, const json& id) {
    std::string typedCode;
    std::string device;
    bool consent = false;
    if (auto st = jr::field(doc, "code", typedCode, jr::text); !st) return st;
    if (auto st = jr::field(doc, "device", device, jr::text); !st) return st;
    if (auto st = jr::field(doc, "consent", consent, jr::boolean); !st) return st;
    if (typedCode.empty() == device.empty()) return fail("genau eines von \"code\" und \"device\" erwartet");

    std::string agentKey;
    std::string agentAddress;
    json target;
    std::string auditTarget;
    std::string reportedName;  // the agent's own word for the target
    if (!typedCode.empty()) {
        auto code = normalizeCode(typedCode);
        if (!code) {
            replyError(c, id, "Ungültiger Code: bitte die neun Ziffern eingeben.");
            return {};
        }
        const std::string guessKey = "tech:" + c.tech;
        if (s_.codeGuesses.lockedFor(guessKey)) {
            replyError(c, id, "Zu viele unbekannte Codes – bitte in einigen Minuten erneut versuchen.");
            return {};
        }
        auto holder = s_.codes.holder(*code);
        const bool here = holder && holder->node == node();
        auto agent = here ? agents_.find(holder->conn) : agents_.end();
        if (!holder || (here && agent == agents_.end())) {
            s_.codeGuesses.failed(guessKey);
            replyError(c, id, "Code unbekannt oder abgelaufen.");
            return {};
        }
        DeviceInfo info;
        if (here) {
            info = agent->second.info.value_or(DeviceInfo{});
            agentKey = agent->second.key;
            agentAddress = agent->second.address;
        } else {
            // Held by an agent of another node, which described it.
            const QuickAgentDetails details = parseQuickDetails(holder->details);
            info = details.info;
            agentKey = "quick:" + holder->node + ":" + std::to_string(holder->conn);
            agentAddress = details.address;
        }
        // Quick sessions ask the customer unless the server is set otherwise.
        consent = !s_.config.quickNoConsent;
        target = json{{"kind", "quick"}, {"code", *code}, {"hostname", info.Hostname}, {"user", info.User},
                      {"os", info.OS},    {"version", info.Version}};
        auditTarget = "Code " + *code;
        reportedName = info.Hostname;
    } else {
        agentKey = "device:" + device;
        auto held = s_.shared->presence->lookup({device}).front();
        if (!held) {
            replyError(c, id, "Das Gerät ist nicht verbunden.");
            return {};
        }
        agentAddress = held->details;
        auto record = s_.devices.get(device);
        if (!record || !*record) {
            replyError(c, id, "Das Gerät ist nicht verbunden.");
            return {};
        }
        target = json{{"kind", "device"}, {"device", device}, {"name", (*record)->name},
                      {"hostname", (*record)->info.Hostname}, {"user", (*record)->info.User},
                      {"os", (*record)->info.OS}, {"version", (*record)->info.Version}};
        auditTarget = "Gerät " + device;
        reportedName = (*record)->name;
    }

    if (sessions_.pendingOfConsole(c.peer->id()) >= relay_limits::pendingPerConsole) {
        replyError(c, id, "Zu viele offene Anfragen – bitte auf die Antwort der Kunden warten.");
        return {};
    }
    if (pendingOfAgent(agentKey) >= relay_limits::pendingPerTarget) {
        replyError(c, id, "Dieser Kunde hat schon eine offene Anfrage.");
        return {};
    }
    // No session without its audit entry: whoever looks later must find it.
    auto audit = s_.audit.sessionStarted({.tech = c.tech,
                                          .target = auditTarget,
                                          .reportedName = reportedName,
                                          .consent = consent,
                                          .techAddr = c.address,
                                          .agentAddr = agentAddress,
                                          .node = node()});
    if (!audit) {
        logf("Sitzung von %s mit %s abgewiesen: Audit: %v", c.tech, auditTarget, audit.error());
        replyError(c, id, "Die Sitzung kann gerade nicht protokolliert werden – bitte gleich erneut versuchen.");
        return {};
    }
    RelaySession& s = sessions_.open(c.peer->id(), agentKey, c.tech, auditTarget + " (" + reportedName + ")");
    s.requested = s_.clock.now();
    s.auditId = *audit;
    // Both sides of this session get the same TURN credentials, made for it.
    std::vector<ICEServer> ice = s_.config.iceServers;
    if (!s_.config.turnSecret.empty()) {
        const auto expires = unixNow(s_.clock) + std::chrono::duration_cast<std::chrono::seconds>(s_.config.turnTtl).count();
        ice.push_back(turnCredentials(s_.config.turnUrls, s_.config.turnSecret, "orlo-" + s.id.substr(0, 16), expires));
    }
    Msg request;
    request.Type = msgtype::SessionRequest;
    request.Session = s.id;
    request.Tech = c.tech;
    request.Consent = consent;
    request.ICE = ice;
    if (!sendAgent(agentKey, request)) {
        // Held by a node that has gone since.
        endSession(s.id, endreason::AgentGone, false, false);
        replyError(c, id, typedCode.empty() ? "Das Gerät ist nicht verbunden." : "Code unbekannt oder abgelaufen.");
        return {};
    }
    logf("Sitzung %s: %s verbindet sich mit %s", s.id.substr(0, 8), c.tech, auditTarget);
    reply(c, id, json{{"type", "session"},
                      {"session", s.id},
                      {"target", std::move(target)},
                      {"consent", consent},
                      {"iceServers", iceServersJson(ice)}});
    return {};
}

Status Hub::cmdSignal(ConsoleConn& c, const json& doc, const json& id) {
    std::string type;
    std::string session;
    (void)jr::field(doc, "type", type, jr::text);
    const bool offer = type == "offer";
    const char* payloadKey = offer ? "sdp" : "candidate";
    if (auto st = requiredText(doc, "session", session); !st) return st;
    const json* raw = jr::member(doc, payloadKey);
    if (!raw) return fail(std::string("\"") + payloadKey + "\" fehlt");
    auto payload = offer ? checkedDescription(*raw, "offer") : checkedCandidate(*raw);
    if (!payload) return std::unexpected(payload.error());

    RelaySession* s = sessions_.findForConsole(session, c.peer->id());
    if (!s) {
        replyError(c, id, "Sitzung unbekannt oder beendet.");
        return {};
    }
    if (s->state != SessionState::Accepted) {
        replyError(c, id, "Der Kunde hat die Sitzung noch nicht angenommen.");
        return {};
    }
    if (!withinSignalLimits(*s, s->fromConsole, offer)) return {};
    Msg m;
    m.Type = offer ? msgtype::Offer : msgtype::ICE;
    m.Session = s->id;
    (offer ? m.SDP : m.Candidate) = dumpJson(*payload);
    if (!sendAgent(s->agentKey, m)) replyError(c, id, "Der Kunde ist zurzeit nicht mit dem Server verbunden.");
    return {};
}

Status Hub::cmdEnd(ConsoleConn& c, const json& doc, const json& id) {
    std::string session;
    std::string code;
    if (auto st = requiredText(doc, "session", session); !st) return st;
    if (auto st = jr::field(doc, "reason", code, jr::text); !st) return st;
    // Only reasons the server knows: the audit log keeps its own words.
    if (!code.empty() && code != "no-route") return fail("unbekannter Grund");
    const std::string_view reason = code.empty() ? endreason::ByTechnician : endreason::NoDirectConnection;
    if (!sessions_.findForConsole(session, c.peer->id())) {
        replyError(c, id, "Sitzung unbekannt oder beendet.");
        return {};
    }
    endSession(session, reason, true, false);
    reply(c, id, json{{"type", "session-end"}, {"session", session}, {"reason", reason}});
    return {};
}

Status Hub::cmdReboot(ConsoleConn& c, const json& doc, const json& id) {
    std::string device;
    if (auto st = requiredText(doc, "device", device); !st) return st;
    auto record = s_.devices.get(device);
    Msg m;
    m.Type = msgtype::Reboot;
    m.Tech = c.tech;
    if (!record || !*record || !sendAgent("device:" + device, m)) {
        replyError(c, id, "Das Gerät ist nicht verbunden.");
        return {};
    }
    auditEvent(s_.audit, auditkind::Reboot, c.tech, "Gerät " + device, "", c.address, (*record)->name);
    logf("Neustart von Gerät %s (%q) durch %s", device, (*record)->name, c.tech);
    reply(c, id, json{{"type", "ok"}});
    return {};
}

Status Hub::cmdDeviceRemove(ConsoleConn& c, const json& doc, const json& id) {
    std::string device;
    if (auto st = requiredText(doc, "device", device); !st) return st;
    auto record = s_.devices.get(device);
    const std::string name = record && *record ? (*record)->name : std::string();
    auto removed = inTransaction(s_.db, [&]() -> Result<bool> {
        auto gone = s_.devices.remove(device);
        if (!gone || !*gone) return gone;
        if (auto st = s_.audit.event(auditkind::DeviceRemove, c.tech, "Gerät " + device, "", c.address, name); !st) {
            return fail(st.error());
        }
        return true;
    });
    if (!removed || !*removed) {
        if (!removed) logf("Gerät %s entfernen: %v", device, removed.error());
        replyError(c, id, removed ? "Gerät unbekannt." : "Serverfehler");
        return {};
    }
    const std::string key = "device:" + device;
    for (const std::string& sid : sessions_.ofAgent(key)) endSession(sid, endreason::DeviceRemoved, true, true);
    // The device's agent hears what it would hear on its next greeting, and
    // stops trying.
    Msg gone;
    gone.Type = msgtype::ServerError;
    gone.Error = std::string(unknownDeviceText);
    if (auto k = agentKeys_.find(key); k != agentKeys_.end()) {
        if (auto a = agents_.find(k->second); a != agents_.end()) answerAndClose(a->second, gone);
        agentKeys_.erase(k);
        s_.shared->presence->release(device);
    } else {
        sendAgent(key, gone);
    }
    logf("Gerät %s entfernt durch %s", device, c.tech);
    announceDevice(device);
    reply(c, id, json{{"type", "ok"}});
    return {};
}

Status Hub::cmdTokens(ConsoleConn& c, const json&, const json& id) {
    auto list = s_.tokens.list();
    if (!list) {
        logf("Tokenliste: %v", list.error());
        replyError(c, id, "Serverfehler");
        return {};
    }
    const std::int64_t now = unixNow(s_.clock);
    json tokens = json::array();
    for (const TokenRecord& t : *list) tokens.push_back(tokenJson(t, now));
    reply(c, id, json{{"type", "tokens"}, {"tokens", std::move(tokens)}});
    return {};
}

Status Hub::cmdTokenCreate(ConsoleConn& c, const json& doc, const json& id) {
    std::optional<std::int64_t> validFor;
    std::optional<std::int64_t> uses;
    for (auto [key, out] : {std::pair{"validFor", &validFor}, std::pair{"uses", &uses}}) {
        const json* v = jr::member(doc, key);
        if (!v || v->is_null()) continue;
        std::int64_t n = 0;
        if (auto st = jr::integer(*v, n, key); !st) return st;
        *out = n;
    }
    // Checked as a number of seconds first: a huge count would overflow on
    // the way to a duration.
    if (validFor && (*validFor < 1 || *validFor > maxTokenValiditySeconds)) {
        replyError(c, id, tokenValidityText);
        return {};
    }
    TokenLimits limits;
    if (validFor) limits.validFor = std::chrono::seconds(*validFor);
    limits.uses = uses;
    auto made = inTransaction(s_.db, [&]() -> Result<NewToken> {
        auto made = s_.tokens.create(c.tech, limits);
        if (!made) return made;
        auto st = s_.audit.event(auditkind::TokenCreate, c.tech, "Token " + made->record.hint, "", c.address);
        if (!st) return fail(st.error());
        return made;
    });
    if (!made) {
        replyError(c, id, made.error().message());
        return {};
    }
    logf("Installationstoken %s erstellt von %s", made->record.hint, c.tech);
    reply(c, id, json{{"type", "token-created"},
                      {"token", made->token},
                      {"download", "/download/OrloSupport-Setup-" + made->token + ".exe"},
                      {"record", tokenJson(made->record, unixNow(s_.clock))}});
    return {};
}

Status Hub::cmdTokenRevoke(ConsoleConn& c, const json& doc, const json& id) {
    std::int64_t token = 0;
    const json* v = jr::member(doc, "token");
    if (!v) return fail("\"token\" fehlt");
    if (auto st = jr::integer(*v, token, "token"); !st) return st;
    auto revoked = inTransaction(s_.db, [&]() -> Result<bool> {
        auto done = s_.tokens.revoke(token);
        if (!done || !*done) return done;
        if (auto st = s_.audit.event(auditkind::TokenRevoke, c.tech, "Token " + std::to_string(token), "", c.address);
            !st) {
            return fail(st.error());
        }
        return true;
    });
    if (!revoked || !*revoked) {
        if (!revoked) logf("Token %d widerrufen: %v", token, revoked.error());
        replyError(c, id, revoked ? "Token unbekannt." : "Serverfehler");
        return {};
    }
    logf("Installationstoken %d widerrufen von %s", token, c.tech);
    reply(c, id, json{{"type", "ok"}});
    return {};
}

Status Hub::cmdAudit(ConsoleConn& c, const json& doc, const json& id) {
    AuditFilter filter;
    std::string device;
    std::int64_t from = 0, to = 0, before = 0;
    if (auto st = jr::field(doc, "limit", filter.limit, jr::integer<std::int64_t>); !st) return st;
    if (auto st = jr::field(doc, "kind", filter.kind, jr::text); !st) return st;
    if (auto st = jr::field(doc, "tech", filter.tech, jr::text); !st) return st;
    if (auto st = jr::field(doc, "device", device, jr::text); !st) return st;
    if (auto st = jr::field(doc, "from", from, jr::integer<std::int64_t>); !st) return st;
    if (auto st = jr::field(doc, "to", to, jr::integer<std::int64_t>); !st) return st;
    if (auto st = jr::field(doc, "before", before, jr::integer<std::int64_t>); !st) return st;
    if (filter.kind.size() > 64 || filter.tech.size() > 64 || device.size() > 200) return fail("Filter zu lang");
    filter.limit = std::clamp<std::int64_t>(filter.limit, 1, 1000);
    if (!device.empty()) filter.target = "Gerät " + device;
    if (from > 0) filter.from = from;
    if (to > 0) filter.to = to;
    if (before > 0) filter.before = before;
    // One more than asked tells whether there is a next page.
    ++filter.limit;
    auto entries = s_.audit.query(filter);
    if (!entries) {
        logf("Audit: %v", entries.error());
        replyError(c, id, "Serverfehler");
        return {};
    }
    const bool more = static_cast<std::int64_t>(entries->size()) == filter.limit;
    if (more) entries->pop_back();
    json out = json::array();
    for (const AuditEntry& e : *entries) out.push_back(auditJson(e));
    reply(c, id, json{{"type", "audit"}, {"entries", std::move(out)}, {"more", more}});
    return {};
}

}  // namespace orlo::server
