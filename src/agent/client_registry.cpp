// The client's table of running sessions and the work that comes with it:
// admitting requests, telling the UI and the sessions who is connected, ending
// all sessions, and the technician's restart command.
#include <algorithm>
#include <chrono>

#include "agent/client.hpp"
#include "agent/reboot.hpp"
#include "base/log.hpp"

namespace orlo {

using namespace std::chrono_literals;

namespace {

// A fifth session is refused; four may run at once.
constexpr std::size_t maxSessions = 4;
constexpr Duration rebootDelay = 10s;

}  // namespace

std::size_t Client::sessionCount() const {
    std::lock_guard lock(mu);
    return sessions.size();
}

std::shared_ptr<SessionLink> Client::sessionByID(const std::string& id) const {
    std::lock_guard lock(mu);
    auto it = sessions.find(id);
    return it == sessions.end() ? nullptr : it->second;
}

std::vector<std::string> Client::techs() const {
    std::vector<std::string> names;
    {
        std::lock_guard lock(mu);
        names.reserve(sessions.size());
        for (const auto& [id, session] : sessions) names.push_back(session->tech());
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

void Client::endAll(const std::string& reason) {
    // Closing runs the session's end handling, which takes `mu` itself.
    std::vector<std::shared_ptr<SessionLink>> running;
    {
        std::lock_guard lock(mu);
        for (const auto& [id, session] : sessions) running.push_back(session);
    }
    for (const auto& session : running) session->Close(reason);
}

void Client::sessionsChanged() {
    const std::vector<std::string> names = techs();
    if (UI) UI->SessionsChanged(names, [this] { endAll("Vom Kunden beendet"); });
    std::lock_guard lock(mu);
    for (const auto& [id, session] : sessions) session->sendPeers(names);
}

void Client::registerSession(std::shared_ptr<SessionLink> session) {
    std::lock_guard lock(mu);
    const std::string id = session->id();
    sessions[id] = std::move(session);
}

std::size_t Client::unregisterSession(const std::string& id) {
    std::lock_guard lock(mu);
    sessions.erase(id);
    return sessions.size();
}

void Client::refuse(const Msg& request, const std::string& reason) {
    Msg reject;
    reject.Type = msgtype::SessionReject;
    reject.Session = request.Session;
    reject.Error = reason;
    send(reject);
}

// This build has no WebRTC sessions yet: every request that passes the limit
// is refused openly, so the technician sees why instead of waiting.
void Client::handleRequest(Msg request) {
    if (sessionCount() >= maxSessions) {
        refuse(request, "Zu viele gleichzeitige Sitzungen.");
        return;
    }
    const std::string reason = "WebRTC-Fehler: Sitzungen sind in dieser Version nicht verfügbar.";
    logf("Sitzungsanfrage von %s abgelehnt: %s", request.Tech, reason);
    refuse(request, reason);
}

void Client::reboot(const std::string& tech) {
    logf("Neustart angefordert von %s", tech);
    if (UI) {
        UI->Notify(tech +
                   " startet Ihren Computer in wenigen Sekunden neu (Fernwartung).\n\n"
                   "Bitte speichern Sie offene Dokumente.");
    }
    const std::string comment = "Neustart durch " + tech + " (Fernwartung)";
    Status restarted = rebootSystem ? rebootSystem(rebootDelay, comment) : RebootSystem(rebootDelay, comment);
    if (!restarted) logf("Neustart fehlgeschlagen: %v", restarted.error());
}

}  // namespace orlo
