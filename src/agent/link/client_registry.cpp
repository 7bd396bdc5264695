// The client's table of running sessions and the work that comes with it:
// admitting requests, the start watchdog, the end of a session, telling the
// UI and the sessions who is connected, ending all sessions, and the
// technician's restart command.
//
// Locks: `mu` guards the table only. It is held while "peers" goes to each
// session (so `mu` comes before a session's own lock), never while a session
// is closed, a message is sent to the server or the UI is called.
#include <algorithm>
#include <chrono>

#include "agent/link/client.hpp"
#include "agent/desktop/desktop.hpp"
#include "agent/link/reboot.hpp"
#include "agent/session/session.hpp"
#include "base/log.hpp"

namespace orlo {

using namespace std::chrono_literals;

namespace {

// A fifth session is refused; four may run at once.
constexpr std::size_t maxSessions = 4;
constexpr Duration consentLimit = 60s;
constexpr Duration startLimit = 45s;
constexpr Duration rebootDelay = 10s;

// The customer's own action; the customer needs no notice about it.
constexpr std::string_view endedByCustomer = "Vom Kunden beendet";

std::string joined(const std::vector<std::string>& names, std::string_view separator) {
    std::string out;
    for (const auto& name : names) {
        if (!out.empty()) out += separator;
        out += name;
    }
    return out;
}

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
    std::vector<std::string> names;
    {
        // Lists reach the interface in the order they were taken: a session
        // that ends while another starts must not leave the older, empty
        // list as the last one shown.
        std::lock_guard order(uiOrder);
        names = techs();
        if (UI) UI->SessionsChanged(names, [this] { endAll(std::string(endedByCustomer)); });
    }
    std::lock_guard lock(mu);
    for (const auto& [id, session] : sessions) session->sendPeers(names);
}

void Client::registerSession(std::shared_ptr<SessionLink> session) {
    std::lock_guard lock(mu);
    const std::string id = session->id();
    admitting.erase(id);
    sessions[id] = std::move(session);
}

void Client::releaseAdmission(const std::string& id) {
    std::lock_guard lock(mu);
    admitting.erase(id);
}

std::size_t Client::unregisterSession(const std::string& id, const SessionLink* only) {
    std::lock_guard lock(mu);
    auto it = sessions.find(id);
    if (it != sessions.end() && (!only || it->second.get() == only)) sessions.erase(it);
    return sessions.size();
}

void Client::refuse(const Msg& request, const std::string& reason) {
    // Before the reply: the server may send the next request at once.
    releaseAdmission(request.Session);
    Msg reject;
    reject.Type = msgtype::SessionReject;
    reject.Session = request.Session;
    reject.Error = reason;
    send(reject);
}

Result<std::shared_ptr<AdmittedSession>> Client::newSession(const Msg& request, std::shared_ptr<Desktop> desk) {
    if (sessionFactory) return sessionFactory(request, std::move(desk));
    auto made = NewSession(request.Session, request.Tech, request.ICE, std::move(desk), Info, Quick,
                           [this](const Msg& msg) { send(msg); });
    if (!made) return fail(made.error());
    return std::shared_ptr<AdmittedSession>(std::move(*made));
}

void Client::startRequest(const Msg& request) {
    bool full = false;
    {
        std::lock_guard lock(mu);
        if (sessions.contains(request.Session) || admitting.contains(request.Session)) {
            // Accepting it again would take the running session's place in
            // the table, out of reach of every end.
            logf("Sitzungsanfrage %q doppelt: ignoriert", request.Session);
            return;
        }
        full = sessions.size() + admitting.size() >= maxSessions;
        if (!full) admitting.insert(request.Session);
    }
    if (full) {
        refuse(request, "Zu viele gleichzeitige Sitzungen.");
        return;
    }
    if (!tasks.spawn([this, request] { handleRequest(request); })) refuse(request, "Zu viele gleichzeitige Sitzungen.");
}

void Client::handleRequest(Msg request) {
    // Every way out refuses, which gives the place back, or registers the
    // session, which takes the place over.
    if (request.Consent) {
        // Without a UI nobody can allow the session.
        bool allowed = false;
        if (UI) {
            UI->SetStatus(request.Tech + " möchte sich verbinden …");
            allowed = UI->AskConsent(request.Tech, consentLimit);
        }
        if (!allowed) {
            refuse(request, "Der Kunde hat die Verbindung abgelehnt.");
            if (UI && sessionCount() == 0) UI->SetStatus("Verbindung abgelehnt.");
            return;
        }
    }

    auto opened = NewDesktop ? NewDesktop() : Open();
    if (!opened) {
        refuse(request, "Bildschirm nicht verfügbar: " + opened.error().message());
        return;
    }
    const std::shared_ptr<Desktop> desk = std::move(*opened);

    auto made = newSession(request, desk);
    if (!made) {
        desk->Close();
        refuse(request, "WebRTC-Fehler: " + made.error().message());
        return;
    }
    const std::shared_ptr<AdmittedSession> session = std::move(*made);

    // The callbacks know the session by id and address only: a session that
    // owned a reference to itself would never go away.
    session->setOnClose([this, raw = static_cast<const SessionLink*>(session.get()), id = request.Session,
                         tech = request.Tech, desk](const std::string& reason) {
        sessionEnded(raw, id, tech, desk, reason);
    });
    session->setOnStart([this] { sessionsChanged(); });
    std::shared_ptr<ShareViewer> viewer = UI ? UI->newShareViewer() : nullptr;
    session->setViewer(viewer ? std::move(viewer) : UI);

    registerSession(session);
    Msg accept;
    accept.Type = msgtype::SessionAccept;
    accept.Session = request.Session;
    send(accept);
    sessionsChanged();
    logf("Sitzung mit %s gestartet", request.Tech);
    tasks.spawn([this, session] { watchStart(session); });
}

void Client::watchStart(const std::shared_ptr<AdmittedSession>& session) {
    const Context waiting = Context::background().withCancel();
    Registration onEnd = session->Done().onFire([waiting] { waiting.cancel(); });
    Registration onStop = stopping.onFire([waiting] { waiting.cancel(); });
    if (!sleepFor(waiting, startLimit, *clock)) return;
    if (!session->isStreaming()) session->Close("Verbindungsaufbau fehlgeschlagen (Firewall?)");
}

void Client::sessionEnded(const SessionLink* session, const std::string& id, const std::string& tech,
                          const std::shared_ptr<Desktop>& desk, const std::string& reason) {
    // Counted before the session leaves the table, so that the two together
    // never both read as ended while this runs.
    endingSessions.fetch_add(1);
    struct done {
        std::atomic<int>& count;
        ~done() { count.fetch_sub(1); }
    } ended{endingSessions};
    desk->Close();
    const std::size_t remaining = unregisterSession(id, session);

    Msg end;
    end.Type = msgtype::SessionEnd;
    end.Session = id;
    send(end);
    logf("Sitzung mit %s beendet: %s", tech, reason);
    sessionsChanged();

    if (reason != endedByCustomer && UI) {
        std::string notice;
        if (reason.find("Techniker hat") != std::string::npos) {
            notice = tech + " hat die Fernwartung beendet.";
        } else {
            notice = "Die Fernwartung durch " + tech + " wurde beendet.\n\nGrund: " + reason;
        }
        // Asked now: a technician with another session still shows.
        if (const auto names = techs(); !names.empty()) notice += "\n\nWeiterhin verbunden: " + joined(names, ", ");
        UI->Notify(notice);
    }

    if (Quick && remaining == 0) {
        // A fresh support code for the next technician.
        Msg hello;
        hello.Type = msgtype::HelloQuick;
        send(hello);
    }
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
