// What the client needs of a running session: the read loop hands it the
// technician's signalling, and the session table names, updates and closes it.
// The session implements this; tests put fakes in its place.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/signal.hpp"

namespace orlo {

class ShareViewer;

class SessionLink {
public:
    virtual ~SessionLink() = default;

    // The identifier the server gave the session request.
    virtual const std::string& id() const = 0;
    // The technician's display name.
    virtual const std::string& tech() const = 0;

    // A remote ICE candidate, the raw JSON of the message's "candidate".
    virtual Status AddICE(const std::string& candidate) = 0;
    // The technician's offer, the raw JSON of the message's "sdp"; the
    // session sends the "answer" itself.
    virtual Status HandleOffer(const std::string& sdp) = 0;
    // Ends the session; only the first call acts, from any thread. The
    // session's end handling calls back into the client, so the caller must
    // not hold the client's locks.
    virtual void Close(const std::string& reason) = 0;
    // Tells the technician who else is connected (the "peers" control
    // message). Called with the client's session lock held: must not call
    // back into the client.
    virtual void sendPeers(const std::vector<std::string>& techs) = 0;
};

// A session as its admission sees it. The callbacks and the viewer are set
// once, before the session enters the table (so before any signalling can
// reach it and before its connection can start); the start watchdog asks
// whether it streams and waits for its end.
class AdmittedSession : public SessionLink {
public:
    // Runs once, with the reason of the first Close, on a thread of its own
    // (Close may be called on threads that must not block).
    virtual void setOnClose(std::function<void(const std::string& reason)> onClose) = 0;
    // Runs once, when the screen and control channels are both open.
    virtual void setOnStart(std::function<void()> onStart) = 0;
    // Where the technician's shared screen is shown; may be none.
    virtual void setViewer(std::shared_ptr<ShareViewer> viewer) = 0;
    // True once streaming has started; never false again.
    virtual bool isStreaming() const = 0;
    // Fires when the session is closed.
    virtual const OnceSignal& Done() const = 0;
};

}  // namespace orlo
