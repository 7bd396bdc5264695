// One remote-support session with one technician's console: its WebRTC peer
// connection, the data channels the console opens, and the tasks that serve
// them.
//
// The console opens every channel; the session accepts them by label and
// routes their messages. Once "screen" and "control" are both open it greets
// the console (hello), calls OnStart and starts its tasks: the clean-up of
// old received files, the screen stream and the clipboard watch.
//
// Threads and ownership. A session lives in a shared_ptr (NewSession). The
// WebRTC layer calls its handlers on threads of its own, and the tasks run on
// threads the session starts; all of them use the session through a plain
// pointer. Close may be called on any of these threads, so it must not wait
// for them: its first call fires `closed`, starts a closer thread that holds
// a reference to the session, runs OnClose and returns. The closer closes
// the peer connection (which waits for running handlers and stops all later
// ones), then joins the tasks, which end once they see `closed`, then fires
// `finished`. Only after that can the session be destroyed: the destructor
// runs on the closer thread itself (the closer then lets its own thread end
// detached, as it has nothing left to do) or on whichever thread dropped the
// last reference, which joins the closer. A session destroyed without Close
// closes its connection and joins its tasks in the destructor.
//
// Locks: `mu` guards the fields marked below and is held only for short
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
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "protocol/control_fields.hpp"
#include "agent/desktop/desktop.hpp"
#include "agent/files/file_transfer.hpp"
#include "agent/session/session_link.hpp"
#include "base/task_group.hpp"
#include "agent/ui.hpp"
#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "base/signal.hpp"
#include "protocol/msg.hpp"

namespace orlo {

namespace rtc {
class PeerConnection;
class DataChannel;
}  // namespace rtc

class Session;
class shareRecv;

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

class Session final : public AdmittedSession, public std::enable_shared_from_this<Session> {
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
    void setViewer(std::shared_ptr<ShareViewer> v) override { viewer = std::move(v); }
    bool isStreaming() const override { return streaming.load(); }

    // ---- operations of the session's handlers and tasks ------------------

    // Writes one control message if the control channel is open; otherwise,
    // and on a send error, the message is dropped.
    void sendControl(const ControlFields& value);
    // The hello message: device, monitors, shown monitor, mode, quality, fps.
    void sendHello();
    // Starts streaming once both "screen" and "control" are open; the on-open
    // handler of both.
    void maybeStart();
    // Reads the monitor list and picks the shown monitor: `index`, -1 for
    // all monitors together (when there are several), the first monitor for
    // an index out of range. Gives whether the shown monitor changed (which
    // also sets resetEnc); on an error nothing changes.
    Result<bool> loadMonitors(std::int64_t index);
    // A copy of the shown monitor.
    Monitor currentMonitor() const;
    // Waits `d` on the session's clock; false when the session was closed
    // before or meanwhile.
    bool pause(Duration d);
    // The clock of the tasks' pauses and timings; set before the session
    // starts (tests use a fake one).
    void setClock(Clock& c) { clock = &c; }
    // The connection state handler: logs the state; "failed" and "closed"
    // close the session.
    void onConnectionState(const std::string& state);

    // ---- seams, each in the file named for its job -----------------------

    // stream.cpp: sends the screen until the session is closed.
    void streamLoop();
    // clip_watch.cpp: pushes the customer's clipboard changes to the console.
    void clipWatch();
    // control.cpp: one message of the "control" channel.
    void handleControl(std::span<const std::uint8_t> data);
    // type_text.cpp: types `text` for the console and reports `success`
    // or the failure as a status.
    void typeText(const std::string& text, std::string_view success);
    // control.cpp: "clip-set", putting the console's text on the customer's
    // clipboard and pasting it on request.
    void setClipboard(const std::string& text, bool paste);
    // control.cpp: "share-start", opening the viewer for the technician's
    // shared screen.
    void startShare();
    // input.cpp: one message of the "input" channel, text or binary.
    void handleInput(std::span<const std::uint8_t> data);
    // file_channel.cpp: one message of the "file" channel.
    void handleFileMessage(std::span<const std::uint8_t> data, bool isText);
    // file_channel.cpp: one text message on the file channel; "Dateikanal
    // nicht offen" while the console has not opened it.
    Status sendFileJSON(const fileMsg& msg);
    // file_receive.cpp: a received "begin" and a received piece of content.
    void receiveBegin(const fileMsg& msg);
    void receiveData(std::span<const std::uint8_t> data);
    // file_offer.cpp: announces the files the customer copied (full paths in
    // clipboard order) as "clip-files"; called by the clipboard watch.
    void offerClipboardFiles(const std::vector<std::string>& paths);
    // file_offer.cpp: sends the offered batch on the console's "get"; runs as
    // a task of its own.
    void sendOffer(const std::string& batch);
    // file_offer.cpp: sends one file of a fetch; false when the whole fetch
    // must stop (channel gone, send failed, session closed).
    bool sendOneFile(std::uint32_t id, const std::filesystem::path& path, const std::string& name, std::int64_t size,
                     const std::string& batch);
    // file_paste.cpp: puts a received batch's entries on the clipboard and
    // pastes them into the active window when asked.
    void pasteBatch(const std::filesystem::path& folder, bool paste, bool ctrl);

    // The share reception now in place, or none.
    std::shared_ptr<shareRecv> currentShare() const;
    // Replaces the share reception as one step (the share channel's thread
    // reads it meanwhile).
    void installShare(std::shared_ptr<shareRecv> recv);

    // ---- state ------------------------------------------------------------
    // Shared by the session's handlers and tasks; other code reads it only
    // in tests.

    const std::string ID;
    const std::string Tech;
    const std::shared_ptr<rtc::PeerConnection> pc;
    const std::shared_ptr<Desktop> desk;
    const SignalFunc signal;
    const DeviceInfo info;
    const bool quick;

    mutable std::mutex mu;                   // guards the fields down to monIndex, and files.dc
    std::shared_ptr<rtc::DataChannel> screen;   // "screen" once opened by the console
    std::shared_ptr<rtc::DataChannel> control;  // "control" once opened by the console
    std::vector<Monitor> monitors;               // empty until the first successful read
    Monitor monitor;                             // the shown monitor
    std::int64_t monIndex = 0;                   // -1 for all monitors together

    std::atomic<std::int32_t> quality{70};
    std::atomic<std::int32_t> fps{15};
    std::atomic<std::uint32_t> acked{0};
    std::atomic<std::uint32_t> seq{0};
    std::atomic<bool> resetEnc{false};
    std::atomic<bool> streaming{false};
    OnceSignal closed;
    Context life = Context::background().withCancel();  // cancelled with `closed`
    Clock* clock = &systemClock();
    std::atomic<bool> closeOnce{false};
    // Set by the caller before signalling reaches the session.
    std::function<void(const std::string& reason)> OnClose;
    std::function<void()> OnStart;
    fileTransfer files;
    std::shared_ptr<ShareViewer> viewer;
    std::atomic<bool> sharing{false};
    std::atomic<bool> clipSync{false};
    std::atomic<std::uint32_t> ownClipSeq{0};

    // Use NewSession; public only for std::make_shared.
    Session(std::string id, std::string tech, std::shared_ptr<rtc::PeerConnection> pc, std::shared_ptr<Desktop> desk,
            SignalFunc signal, DeviceInfo info, bool quick);

private:
    friend Result<std::shared_ptr<Session>> NewSession(std::string, std::string, const std::vector<ICEServer>&,
                                                       std::shared_ptr<Desktop>, DeviceInfo, bool, SignalFunc);

    void installHandlers();
    void sendCandidate(const std::string& candidate);
    void acceptChannel(const std::shared_ptr<rtc::DataChannel>& dc);
    void handleShare(std::span<const std::uint8_t> data, bool isText);
    // The closer's work.
    void finish();

    // Local candidates found before the answer went out wait for it: the
    // console cannot use a candidate before it has the answer.
    std::mutex candidateMu;
    bool answerSent = false;                   // guarded by candidateMu
    std::vector<std::string> heldCandidates;  // guarded by candidateMu

    mutable std::mutex shareMu;
    std::shared_ptr<shareRecv> share;  // guarded by shareMu

    // The stream loop, the clipboard watch and file deliveries; closed (no
    // later starts) when the session closes.
    TaskGroup tasks;
    std::thread closer;  // set once by the first Close
    OnceSignal finished;
};

}  // namespace orlo
