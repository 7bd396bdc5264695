// The interface through which the agent drives its user interface: the
// quick-mode window, the session banner of enrolled devices, the terminal UI
// on Linux and the recording UI of the tests all implement it.
//
// Every operation may be called from any thread, and several at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"

namespace orlo {

// A picture of W x H pixels, 4 bytes each (red, green, blue, alpha), top row
// first, rows of 4 * W bytes without padding.
struct RGBAImage {
    int W = 0;
    int H = 0;
    std::vector<std::uint8_t> Pix;
};

// The part of the interface that shows a technician's shared screen; each
// session gets the client's UI in this role.
class ShareViewer {
public:
    virtual ~ShareViewer() = default;

    // A complete frame arrived. The image stays the session's, which draws
    // the next frames into it: copy what is needed before returning.
    virtual void ShareFrame(const RGBAImage& image) = 0;
    // The technician starts sharing: open a viewer; call `onClosed` when the
    // customer closes it.
    virtual void ShareStart(const std::string& tech, std::function<void()> onClosed) = 0;
    // Close the viewer if one is open.
    virtual void ShareStop() = 0;
};

class UI : public ShareViewer {
public:
    // Asks the customer whether `tech` may connect. Blocks until the customer
    // decides or `limit` has passed; true only when the customer allowed it.
    virtual bool AskConsent(const std::string& tech, Duration limit) = 0;
    // Shows a notice independently of the caller and returns at once.
    virtual void Notify(const std::string& text) = 0;
    // The technicians of the running sessions (sorted, no duplicates, empty
    // when none runs) and an operation that ends all sessions, callable from
    // any thread.
    virtual void SessionsChanged(const std::vector<std::string>& techs, std::function<void()> endAll) = 0;
    // The support code and its expiry; an empty code means none is available,
    // no expiry means the server gave none.
    virtual void SetCode(const std::string& code, std::optional<WallTime> expires) = 0;
    virtual void SetStatus(const std::string& text) = 0;
    // A viewer of its own for one new session, so that one session's share
    // can neither paint into nor close another's; none lets the sessions
    // share this interface's own viewer calls.
    virtual std::shared_ptr<ShareViewer> newShareViewer() { return nullptr; }
};

}  // namespace orlo
