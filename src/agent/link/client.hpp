// The agent's connection to the support server: greets it as a quick-mode
// agent or as an enrolled device, answers its pings, dispatches its signalling
// messages, renews the quick-mode support code and reconnects with a growing
// wait whenever the connection fails. It also owns the table of running
// sessions, which outlive connection losses.
#pragma once

#include <atomic>
#include <cstddef>
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/session/session_link.hpp"
#include "base/task_group.hpp"
#include "agent/ui.hpp"
#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "base/signal.hpp"
#include "net/websocket.hpp"
#include "protocol/msg.hpp"

namespace orlo {

class Desktop;

// Ends an enrolled client whose device the server no longer knows; compare
// with `is`.
extern const Error ErrUnknownDevice;  // "Gerät auf dem Server unbekannt"

// Opens a signalling connection to the server at base address `server`.
using DialFunc =
    std::function<Result<std::shared_ptr<net::WsConnection>>(const Context& ctx, const std::string& server)>;

// The real dial: the server's "/ws/agent" endpoint with the agent's
// User-Agent; deadlines of the connection run on `clock`.
Result<std::shared_ptr<net::WsConnection>> dial(const Context& ctx, const std::string& server,
                                                Clock& clock = systemClock());

// Restarts the computer after `delay`, showing `comment`.
using RebootFunc = std::function<Status(Duration delay, const std::string& comment)>;

// Creates the session for an admitted request on the desktop just opened for
// it; the error is the reason the session cannot be made.
using SessionFactory =
    std::function<Result<std::shared_ptr<AdmittedSession>>(const Msg& request, std::shared_ptr<Desktop> desk)>;

class Client {
public:
    // Filled by the creator before Run; Server is afterwards only touched by
    // the thread running Run.
    std::string Server;  // base address, http or https
    bool Quick = false;
    std::string DeviceID;
    std::string Secret;
    DeviceInfo Info;
    std::shared_ptr<orlo::UI> UI;
    std::function<Result<std::shared_ptr<Desktop>>()> NewDesktop;
    // Called with the new base address the server announced (enrolled only).
    std::function<void(const std::string& server)> OnServerChange;

    // Replaceable for tests: the time source of waits, deadlines and timers,
    // the connection factory (empty: dial on `clock`), the restart (empty:
    // RebootSystem) and the session factory (empty: a WebRTC session from
    // NewSession).
    Clock* clock = &systemClock();
    DialFunc dialer;
    RebootFunc rebootSystem;
    SessionFactory sessionFactory;

    Client() = default;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    // Ends the start watchdogs and waits for the client's own threads (a
    // pending consent question among them) to finish.
    ~Client();

    // Waits until the client's own threads (session requests, reboots, code
    // refreshes) have finished, also those they start meanwhile.
    void waitForTasks() { tasks.wait(); }

    // Connects again and again until `ctx` ends (gives its error) or the
    // server does not know this enrolled device (gives ErrUnknownDevice).
    Error Run(const Context& ctx);

    // One connection from dialling to its end; gives the error that ended it.
    Error runOnce(const Context& ctx);

    // Writes one message to the server if connected; otherwise it is lost.
    // A failed write closes the connection, which makes Run reconnect.
    void send(const Msg& msg);

    // The session table.
    std::size_t sessionCount() const;
    // True once no session is in the table and the end handling of every
    // session that left it (its "session-end" to the server among it) is
    // done.
    bool allSessionsEnded() const { return sessionCount() == 0 && endingSessions.load() == 0; }
    std::shared_ptr<SessionLink> sessionByID(const std::string& id) const;
    // The technicians of all sessions, each once, sorted by byte order.
    std::vector<std::string> techs() const;
    // Closes every session with `reason`.
    void endAll(const std::string& reason);
    // Tells the UI and every session who is connected now.
    void sessionsChanged();
    // Admits or refuses one "session-request": takes one of the four places
    // (a request for an id already running or being admitted is ignored),
    // then decides on a thread of its own.
    void startRequest(const Msg& request);
    // Admits or refuses one request that holds a place; runs on a thread of
    // its own. A refusal gives the place back, the registration takes it
    // over.
    void handleRequest(Msg request);
    // Restarts the computer for technician `tech` after a notice; runs on a
    // thread of its own.
    void reboot(const std::string& tech);
    // Enters an admitted session into the table under its id, in place of
    // the admission that held the id's place.
    void registerSession(std::shared_ptr<SessionLink> session);
    // Removes the session `id` (only if it is `only`, when given); gives how
    // many sessions remain.
    std::size_t unregisterSession(const std::string& id, const SessionLink* only = nullptr);

private:
    // Handles one message of the read loop; gives an error that ends the
    // connection.
    std::optional<Error> dispatch(const Msg& msg, Timer& refresh);
    void armCodeRefresh(Timer& refresh, std::int64_t expires);
    // Gives back the place of an admission that ended without a session.
    void releaseAdmission(const std::string& id);
    void refuse(const Msg& request, const std::string& reason);
    Result<std::shared_ptr<AdmittedSession>> newSession(const Msg& request, std::shared_ptr<Desktop> desk);
    // Closes a session that has not started streaming 45 seconds after its
    // admission; runs on a thread of its own.
    void watchStart(const std::shared_ptr<AdmittedSession>& session);
    // What follows the end of a session: the session's OnClose.
    void sessionEnded(const SessionLink* session, const std::string& id, const std::string& tech,
                      const std::shared_ptr<Desktop>& desk, const std::string& reason);

    std::mutex wmu;  // serialises writes; guards ws
    std::shared_ptr<net::WsConnection> ws;
    mutable std::mutex mu;  // guards sessions
    // Held while a list of technicians is taken and handed to the UI; never
    // while `mu` is held.
    std::mutex uiOrder;
    std::map<std::string, std::shared_ptr<SessionLink>> sessions;
    // Requests being admitted (consent, desktop, session), by id; guarded
    // by `mu`. They count towards the limit with the sessions: requests that
    // arrive together cannot admit more than four, nor ask more than four
    // consent questions at once.
    std::set<std::string> admitting;
    // When the code refresh last asked for a code (ticks of clock->now()),
    // and whether a code that looked expired on arrival was logged.
    static constexpr std::int64_t noCodeAsk = INT64_MIN;
    std::atomic<std::int64_t> lastCodeAsk{noCodeAsk};
    std::atomic<bool> codeSkewLogged{false};
    // Sessions whose end handling runs.
    std::atomic<int> endingSessions{0};
    // One restart at a time; a repeated command while one runs is dropped.
    std::atomic<bool> rebooting{false};
    // Fired when the client goes away: ends the start watchdogs early.
    OnceSignal stopping;
    // Declared last: joined before anything its threads use goes away.
    TaskGroup tasks;
};

}  // namespace orlo
