#include "hub/console_json.hpp"

#include "protocol/json_write.hpp"

namespace orlo::server {
namespace {

json orNull(const std::optional<std::int64_t>& v) { return v ? json(*v) : json(nullptr); }

}  // namespace

json deviceJson(const DeviceRecord& d, bool online) {
    return json{{"id", d.id},
                {"name", d.name},
                {"hostname", d.info.Hostname},
                {"user", d.info.User},
                {"os", d.info.OS},
                {"version", d.info.Version},
                {"enrolled", d.enrolled},
                {"lastSeen", d.lastSeen},
                {"online", online}};
}

json tokenJson(const TokenRecord& t, std::int64_t now) {
    const bool usable =
        !t.revoked && (!t.expires || *t.expires > now) && (!t.usesLeft || *t.usesLeft > 0);
    return json{{"id", t.id},
                {"hint", t.hint},
                {"created", t.created},
                {"createdBy", t.createdBy},
                {"expires", orNull(t.expires)},
                {"usesLeft", orNull(t.usesLeft)},
                {"used", t.used},
                {"revoked", t.revoked},
                {"usable", usable}};
}

json auditJson(const AuditEntry& e) {
    return json{{"id", e.id},
                {"kind", e.kind},
                {"tech", e.tech},
                {"target", e.target},
                {"reportedName", e.reportedName},
                {"started", e.started},
                {"ended", orNull(e.ended)},
                {"reason", e.reason},
                {"consent", e.consent ? json(*e.consent) : json()},
                {"accepted", orNull(e.accepted)},
                {"techAddr", e.techAddr},
                {"agentAddr", e.agentAddr},
                {"attempts", e.attempts}};
}

json iceServersJson(const std::vector<ICEServer>& servers) {
    json out = json::array();
    for (const ICEServer& s : servers) {
        json entry{{"urls", s.URLs}};
        if (!s.Username.empty()) entry["username"] = s.Username;
        if (!s.Credential.empty()) entry["credential"] = s.Credential;
        out.push_back(std::move(entry));
    }
    return out;
}

std::string dumpJson(const json& message) { return jsonwrite::dump(message); }

}  // namespace orlo::server
