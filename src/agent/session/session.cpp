// A session's negotiation, channel routing and end.
#include "agent/session/session.hpp"

#include <system_error>
#include <utility>

#include "base/log.hpp"
#include "rtc/peer_connection.hpp"

namespace orlo {
namespace {

// The first six characters of a session id (all of a shorter one), enough to
// tell the sessions apart in the log.
std::string shortID(const std::string& id) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < id.size(); ++i) {
        // Count lead bytes only, so a character is never cut in two.
        if ((static_cast<unsigned char>(id[i]) & 0xC0) != 0x80 && chars++ == 6) return id.substr(0, i);
    }
    return id;
}

}  // namespace

Result<std::shared_ptr<Session>> NewSession(std::string ID, std::string Tech, const std::vector<ICEServer>& iceServers,
                                            std::shared_ptr<Desktop> desk, DeviceInfo info, bool quick,
                                            SignalFunc signal) {
    std::vector<rtc::IceServer> servers;
    servers.reserve(iceServers.size());
    for (const ICEServer& s : iceServers) servers.push_back({s.URLs, s.Username, s.Credential});
    // The layer's own settings fix everything else, the SCTP receive buffer
    // of 8 MiB among them.
    auto pc = rtc::PeerConnection::create(servers);
    if (!pc) return fail(pc.error());

    auto session = std::make_shared<Session>(std::move(ID), std::move(Tech), std::move(*pc), std::move(desk),
                                             std::move(signal), std::move(info), quick);
    session->installHandlers();
    return session;
}

Session::Session(std::string id, std::string tech, std::shared_ptr<rtc::PeerConnection> pc,
                 std::shared_ptr<Desktop> desk, SignalFunc signal, DeviceInfo info, bool quick)
    : ID(std::move(id)),
      Tech(std::move(tech)),
      pc(std::move(pc)),
      desk(std::move(desk)),
      signal(std::move(signal)),
      info(std::move(info)),
      quick(quick) {}

Session::~Session() {
    // Without Close nothing has stopped the tasks and the connection yet.
    candidates.close();
    closed.fire();
    life.cancel();
    pc->close();
    tasks.close();
    if (closer.joinable()) {
        // On the closer itself the thread is about to end and touches
        // nothing of the session any more.
        if (closer.get_id() == std::this_thread::get_id()) {
            closer.detach();
        } else {
            closer.join();
        }
    }
}

// Handlers use `this` without owning the session: the peer connection is
// closed (waiting for running handlers) before the session goes away.
void Session::installHandlers() {
    pc->onLocalCandidate([this](const std::string& candidate) { candidates.found(candidate); });
    pc->onConnectionState([this](const std::string& state) { onConnectionState(state); });
    pc->onDataChannel([this](std::shared_ptr<rtc::DataChannel> dc) { acceptChannel(dc); });
}

void Session::sendCandidate(const std::string& candidate) {
    Msg msg;
    msg.Type = msgtype::ICE;
    msg.Session = ID;
    msg.Candidate = candidate;
    signal(msg);
}

void Session::acceptChannel(const std::shared_ptr<rtc::DataChannel>& dc) {
    const std::string& label = dc->label();
    if (label == "file") {
        files.attach(dc);
        dc->onMessage([this](std::span<const std::uint8_t> data, bool isText) { files.handleMessage(data, isText); });
    } else if (label == "input") {
        dc->onMessage([this](std::span<const std::uint8_t> data, bool) { handleInput(*this, data); });
    } else if (label == "share") {
        dc->onMessage([this](std::span<const std::uint8_t> data, bool isText) { share.onMessage(data, isText); });
    } else if (label == "screen") {
        stream.attach(dc);
        dc->onOpen([this] { maybeStart(); });
    } else if (label == "control") {
        {
            std::lock_guard lock(mu);
            control = dc;
        }
        dc->onOpen([this] { maybeStart(); });
        dc->onMessage([this](std::span<const std::uint8_t> data, bool) { controls.handleControl(data); });
    }
    // Any other label stays open and unread.
}

Status Session::HandleOffer(const std::string& sdp) {
    if (auto st = pc->setRemoteDescription(sdp); !st) return st;
    auto answer = pc->createAnswer();
    if (!answer) return fail(answer.error());
    if (auto st = pc->setLocalDescription(*answer); !st) return st;
    auto local = pc->localDescription();
    if (!local) return fail(local.error());
    Msg msg;
    msg.Type = msgtype::Answer;
    msg.Session = ID;
    // Set just above; the layer gives none only before that.
    msg.SDP = local->value_or(*answer);
    signal(msg);
    candidates.answerSent();
    return {};
}

Status Session::AddICE(const std::string& candidate) { return pc->addIceCandidate(candidate); }

void Session::onConnectionState(const std::string& state) {
    logf("Sitzung %s: Verbindung %s", shortID(ID), state);
    if (state == "failed") {
        Close("Verbindung fehlgeschlagen");
    } else if (state == "closed") {
        Close("Verbindung geschlossen");
    }
}

void Session::Close(const std::string& reason) {
    if (closeOnce.exchange(true)) return;
    // Held to the end of this call: the closer may finish meanwhile, and the
    // session must outlive the assignment of `closer` and OnClose. None while
    // the destructor runs; the destructor then closes the connection itself.
    const std::shared_ptr<Session> self = weak_from_this().lock();
    candidates.close();
    closed.fire();
    life.cancel();
    if (self) {
        // The end handling closes the viewer and the desktop and writes to
        // the server, all of which may block; Close may be running on a
        // WebRTC thread, which must not.
        try {
            closer = std::thread([self, reason] {
                self->endHandling(reason);
                self->finish();
            });
            return;
        } catch (const std::system_error&) {
            // No thread to be had: the end handling runs here, and the
            // destructor closes the connection and joins the tasks.
        }
    }
    endHandling(reason);
}

void Session::endHandling(const std::string& reason) {
    // A candidate write still running must not follow the "session-end"
    // that OnClose sends.
    candidates.waitIdle();
    share.stop();
    if (OnClose) OnClose(reason);
}

bool Session::pause(Duration d) { return sleepFor(life, d, *clock_); }

void Session::finish() {
    // Not a handler thread, so this waits for the handlers still running.
    pc->close();
    tasks.close();
    files.closeIncoming();
    finished.fire();
}

}  // namespace orlo
