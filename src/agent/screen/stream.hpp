// The screen stream of a session: which monitor the technician sees, the
// frame numbers and their acknowledgements, quality and frame rate, and the
// loop that sends the changed tiles on the "screen" channel.
//
// The control channel's thread steers it (acknowledgements, quality, frame
// rate, refresh, monitor); the stream task runs streamLoop. Numbers and
// flags are atomic; `mu` guards the channel and the monitor choice and is
// held only for short reads and writes, never while calling the desktop or
// the session.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "agent/session_port.hpp"
#include "base/error.hpp"

namespace orlo {

namespace rtc {
class DataChannel;
}

class ScreenStream {
public:
    explicit ScreenStream(SessionPort& session) : session(session) {}
    ScreenStream(const ScreenStream&) = delete;
    ScreenStream& operator=(const ScreenStream&) = delete;

    // The "screen" channel, once the console has opened it.
    void attach(std::shared_ptr<rtc::DataChannel> channel);
    std::shared_ptr<rtc::DataChannel> channel() const;

    // Sends the screen until the session is closed; closes the session when
    // the channel is gone or a send fails.
    void streamLoop();

    // Reads the monitor list and picks the shown monitor: `index`, -1 for
    // all monitors together (when there are several), the first monitor for
    // an index out of range. Gives whether the shown monitor changed (the
    // next frame is then a whole one); on an error nothing changes.
    Result<bool> loadMonitors(std::int64_t index);
    // A copy of the shown monitor.
    Monitor currentMonitor() const;
    // The monitor list (null before the first successful read), the shown
    // monitor's index, quality and frame rate, as the hello carries them.
    void describe(ControlFields& hello) const;

    // The console's acknowledgement of frame `seq`; later frames may pass.
    // An older number than the last one, or one above the last frame sent,
    // is ignored.
    void acknowledge(std::uint32_t seq);
    // Frame rate, clamped to 1..30.
    void setFps(std::int64_t fps);
    // JPEG quality, clamped to 10..95; the next frame is a whole one.
    void setQuality(std::int64_t quality);
    // The next frame is a whole one.
    void refresh() { resetEnc.store(true); }

    // For tests: the last frame number sent, the settings in force and
    // whether a whole frame is pending.
    std::uint32_t framesSent() const { return seq.load(); }
    std::uint32_t acknowledged() const { return acked.load(); }
    std::int32_t quality() const { return quality_.load(); }
    std::int32_t fps() const { return fps_.load(); }
    bool wholeFramePending() const { return resetEnc.load(); }
    void clearWholeFrame() { resetEnc.store(false); }

private:
    SessionPort& session;

    mutable std::mutex mu;
    std::shared_ptr<rtc::DataChannel> screen;  // guarded by mu
    std::vector<Monitor> monitors;             // guarded by mu; empty until the first successful read
    Monitor monitor;                           // guarded by mu: the shown monitor
    std::int64_t monIndex = 0;                 // guarded by mu: -1 for all monitors together

    std::atomic<std::int32_t> quality_{70};
    std::atomic<std::int32_t> fps_{15};
    // Only the control channel's thread writes `acked`, only the stream task
    // writes `seq`.
    std::atomic<std::uint32_t> acked{0};
    std::atomic<std::uint32_t> seq{0};
    std::atomic<bool> resetEnc{false};
};

}  // namespace orlo
