// Showing the technician's shared screen to the customer: "share-start" and
// "share-stop" from the control channel switch it on and off, chunks on the
// "share" channel are gathered into pictures (shareRecv) and each complete
// picture goes to the viewer. The customer closing the viewer ends the share
// and tells the console ("share-closed").
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "agent/session_port.hpp"
#include "agent/ui.hpp"

namespace orlo {

class shareRecv;

class ShareReception {
public:
    explicit ShareReception(SessionPort& session) : session(session) {}
    ShareReception(const ShareReception&) = delete;
    ShareReception& operator=(const ShareReception&) = delete;
    // Cuts the viewer's close callback off: it may run later, on a thread
    // of the viewer's, and then finds nothing to tell.
    ~ShareReception();

    // Where pictures are shown; none refuses every share. Set before any
    // message can arrive.
    void setViewer(std::shared_ptr<ShareViewer> v) { viewer = std::move(v); }

    // Opens the viewer for `tech`'s screen with a fresh reassembly; nothing
    // when sharing already or without a viewer.
    void start(const std::string& tech);
    // Closes the viewer if a share is running; the session's end calls it
    // too.
    void stop();
    // One message of the "share" channel; text messages, and everything
    // while no share runs, are ignored.
    void onMessage(std::span<const std::uint8_t> data, bool isText);

    bool sharing() const { return sharing_.load(); }
    // The reassembly in place, or none.
    std::shared_ptr<shareRecv> current() const;

private:
    // The customer closed the viewer.
    void viewerClosed();

    // What the viewer's close callback holds instead of the reception; the
    // reception clears it as it goes away.
    struct closeLink {
        std::mutex mu;
        ShareReception* owner = nullptr;  // guarded by mu
    };
    const std::shared_ptr<closeLink> link = std::make_shared<closeLink>();

    SessionPort& session;
    std::shared_ptr<ShareViewer> viewer;
    std::atomic<bool> sharing_{false};
    // Made anew at every start and replaced as one step, since the share
    // channel's thread reads it meanwhile.
    mutable std::mutex mu;
    std::shared_ptr<shareRecv> recv;  // guarded by mu
};

}  // namespace orlo
