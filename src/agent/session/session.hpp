// One remote-support session with one technician's console: its WebRTC peer
// connection, the data channels the console opens, and the tasks that serve
// them.
//
// The console opens every channel; the session accepts them by label and
// routes their messages to the component that owns the channel's state: the
// screen stream, the share reception, the file transfer and the control
// handler, which reach the session only through SessionPort. Once "screen" and "control" are both open it greets
// the console (hello), calls OnStart and starts its tasks: the clean-up of
// old received files, the screen stream and the clipboard watch.
//
// Threads and ownership. A session lives in a shared_ptr (NewSession). The
// WebRTC layer calls its handlers on threads of its own, and the tasks run on
// threads the session starts; all of them use the session through a plain
// pointer. Close may be called on any of these threads, so it must not wait
// for them, nor block: its first call fires `closed`, starts a closer thread
// that holds a reference to the session and returns. The closer waits for a
// local candidate still being written, closes the share viewer, runs
// OnClose, closes the peer connection (which waits for running handlers and
// stops all later ones), then joins the tasks, which end once they see
// `closed`, then fires `finished`. Only after that can the
// session be destroyed: the destructor runs on the closer thread itself (the
// closer then lets its own thread end detached, as it has nothing left to do)
// or on whichever thread dropped the last reference, which joins the closer. A session destroyed without Close
// closes its connection and joins its tasks in the destructor.
//
// Locks: `mu` guards the control channel and is held only for short
// reads and writes, never while calling the desktop, sending on a channel or
// running a callback. The client may hold its own lock while it calls
// sendPeers (which takes `mu`); the session never calls the client with `mu`
// held.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/desktop/desktop.hpp"
#include "agent/files/file_transfer.hpp"
#include "agent/screen/share_reception.hpp"
#include "agent/screen/stream.hpp"
#include "agent/session/candidate_outbox.hpp"
#include "agent/session/control.hpp"
#include "agent/session/session_link.hpp"
#include "agent/session_port.hpp"
#include "agent/ui.hpp"
#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "base/signal.hpp"
#include "base/task_group.hpp"
#include "protocol/msg.hpp"

namespace orlo {

namespace rtc {
class PeerConnection;
class DataChannel;
}  // namespace rtc

class Session;

// Sends one signalling message to the server.
using SignalFunc = std::function<void(const Msg& msg)>;

// A session that is not yet connected. `iceServers` is used as given (an
// empty list is allowed); `desk` is an open desktop, which the caller closes
// when the session ends. The only error is the WebRTC layer's refusal to
// create the peer connection. Set OnClose, OnStart and viewer before any
// signalling reaches the session.
Result<std::shared_ptr<Session>> NewSession(std::string ID, std::string Tech, const std::vector<ICEServer>& iceServers,
                                            std::shared_ptr<Desktop> desk, DeviceInfo info, bool quick,
                                            SignalFunc signal);

// A read-only snapshot of a running session, for diagnostics.
struct SessionStatus {
    std::uint32_t seq = 0;    // the last frame sent
    std::uint32_t acked = 0;  // the last frame the console acknowledged
    std::int32_t fps = 0;
    std::int32_t quality = 0;
    bool sharing = false;   // the technician's screen is shown
    bool clipSync = false;  // clipboard changes are pushed to the console
};

class Session final : public AdmittedSession, public SessionPort, public std::enable_shared_from_this<Session> {
public:
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() override;

    // ---- signalling and lifetime ---------------------------------------

    // The raw JSON of an offer's "sdp"; sends the "answer". The first error
    // of applying it is returned and nothing is sent.
    Status HandleOffer(const std::string& sdp) override;
    // The raw JSON of an "ice" message's "candidate". A failure does not end
    // the session.
    Status AddICE(const std::string& candidate) override;
    // Ends the session (see the header comment); only the first call acts.
    void Close(const std::string& reason) override;
    const OnceSignal& Done() const override { return closed; }
    // Blocks until the closer has closed the connection and joined the
    // tasks; false when `realTimeout` passed first or Close was never called.
    bool waitFinished(std::chrono::milliseconds realTimeout) const { return finished.waitFor(realTimeout); }

    // ---- what the client sees ------------------------------------------

    const std::string& id() const override { return ID; }
    const std::string& tech() const override { return Tech; }
    void sendPeers(const std::vector<std::string>& techs) override;
    void setOnClose(std::function<void(const std::string& reason)> onClose) override { OnClose = std::move(onClose); }
    void setOnStart(std::function<void()> onStart) override { OnStart = std::move(onStart); }
    void setViewer(std::shared_ptr<ShareViewer> viewer) override { share.setViewer(std::move(viewer)); }
    bool isStreaming() const override { return streaming.load(); }

    // ---- what the channel components see ---------------------------------

    Status sendControl(const ControlFields& value) override;
    // The hello message: device, monitors, shown monitor, mode, quality, fps.
    void sendHello() override;
    Desktop& desktop() override { return *desk; }
    Monitor currentMonitor() const override;
    Status writeClipboard(const std::function<Status()>& write) override;
    Clock& clock() override { return *clock_; }
    bool pause(Duration d) override;
    void spawn(std::function<void()> task) override { tasks.spawn(std::move(task)); }

    SessionStatus status() const;
    // The "file" channel, once opened; the test host measures the bare
    // channel next to a file transfer.
    std::shared_ptr<rtc::DataChannel> fileChannel() const { return files.channel(); }

    // Starts streaming once both "screen" and "control" are open; the on-open
    // handler of both.
    void maybeStart();
    // The connection state handler: logs the state; "failed" and "closed"
    // close the session.
    void onConnectionState(const std::string& state);
    // The clock of the tasks' pauses and timings; set before the session
    // starts (tests use a fake one).
    void setClock(Clock& c) { clock_ = &c; }

    const std::string ID;
    const std::string Tech;

    // Use NewSession; public only for std::make_shared.
    Session(std::string id, std::string tech, std::shared_ptr<rtc::PeerConnection> pc, std::shared_ptr<Desktop> desk,
            SignalFunc signal, DeviceInfo info, bool quick);

private:
    friend Result<std::shared_ptr<Session>> NewSession(std::string, std::string, const std::vector<ICEServer>&,
                                                       std::shared_ptr<Desktop>, DeviceInfo, bool, SignalFunc);

    void installHandlers();
    void sendCandidate(const std::string& candidate);
    void acceptChannel(const std::shared_ptr<rtc::DataChannel>& dc);
    // The closer's work: the viewer, OnClose, then the connection and the
    // tasks.
    void endHandling(const std::string& reason);
    void finish();

    const std::shared_ptr<rtc::PeerConnection> pc;
    const std::shared_ptr<Desktop> desk;
    const SignalFunc signal;
    const DeviceInfo info;
    const bool quick;

    mutable std::mutex mu;
    std::shared_ptr<rtc::DataChannel> control;  // guarded by mu: "control" once opened by the console

    std::atomic<bool> streaming{false};
    std::atomic<bool> closeOnce{false};
    OnceSignal closed;
    Context life = Context::background().withCancel();  // cancelled with `closed`
    Clock* clock_ = &systemClock();
    // Set by the caller before signalling reaches the session.
    std::function<void(const std::string& reason)> OnClose;
    std::function<void()> OnStart;

    // The channels' components; each owns its state.
    ScreenStream stream{*this};
    ShareReception share{*this};
    fileTransfer files{*this};
    ControlHandler controls{*this, stream, share, files, Tech};

    // Local candidates, written to the server by a task of the session
    // rather than on the WebRTC thread that found them.
    CandidateOutbox candidates{[this](const std::string& c) { sendCandidate(c); },
                               [this](std::function<void()> task) { return tasks.spawn(std::move(task)); }};

    // The stream loop, the clipboard watch, file deliveries and the
    // candidate writer; closed (no later starts) when the session closes.
    // Declared after everything its tasks use, so it is joined first.
    TaskGroup tasks;
    std::thread closer;  // set once by the first Close
    OnceSignal finished;
};

}  // namespace orlo
