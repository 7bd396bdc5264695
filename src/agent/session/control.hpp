// The technician's commands on a session's "control" channel and the
// customer's clipboard changes going the other way: steering the screen
// stream, typing, the clipboard both ways, Ctrl+Alt+Del, the technician's
// screen share and the end of the session.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "agent/session_port.hpp"

namespace orlo {

class ScreenStream;
class ShareReception;
class fileTransfer;

class ControlHandler {
public:
    ControlHandler(SessionPort& session, ScreenStream& stream, ShareReception& share, fileTransfer& files,
                   std::string tech)
        : session(session), stream(stream), share(share), files(files), tech(std::move(tech)) {}
    ControlHandler(const ControlHandler&) = delete;
    ControlHandler& operator=(const ControlHandler&) = delete;

    // One message of the "control" channel.
    void handleControl(std::span<const std::uint8_t> data);
    // Pushes the customer's clipboard changes to the console until the
    // session is closed; runs as a task of its own.
    void clipWatch();
    // Starts pushing clipboard changes (when streaming starts).
    void startClipSync() { clipSync.store(true); }
    bool clipSyncOn() const { return clipSync.load(); }
    // Runs the agent's own clipboard write and remembers the clipboard's
    // state right after it, so the watch does not send that change back.
    // The watch cannot look in between: it takes the same lock.
    Status writeClipboard(const std::function<Status()>& write);

private:
    // Types `text` for the console and reports `success` or the failure as
    // a status.
    void typeText(const std::string& text, std::string_view success);
    // "clip-set": the console's text onto the customer's clipboard, pasted
    // on request.
    void setClipboard(const std::string& text, bool paste);
    // The customer's clipboard text as "clip" ("auto" when the watch sends
    // it); a text too large for the channel is reported as a status.
    void sendClipText(const std::string& text, bool automatic);
    void sendStatus(std::string_view text);

    SessionPort& session;
    ScreenStream& stream;
    ShareReception& share;
    fileTransfer& files;
    const std::string tech;

    std::atomic<bool> clipSync{false};
    // Held across the agent's clipboard write and the storing of
    // `ownClipSeq`, and by the watch while it reads and compares.
    std::mutex clipWriteMu;
    std::atomic<std::uint32_t> ownClipSeq{0};
};

// One message of the "input" channel, text or binary: a mouse or keyboard
// event of the technician, injected on the shown monitor.
void handleInput(SessionPort& session, std::span<const std::uint8_t> data);

}  // namespace orlo
