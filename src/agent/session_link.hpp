// What the client needs of a running session: the read loop hands it the
// technician's signalling, and the session table names, updates and closes it.
// The session implements this; tests put fakes in its place.
#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"

namespace orlo {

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

}  // namespace orlo
