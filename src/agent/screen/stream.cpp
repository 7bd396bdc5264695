// The screen stream of a session: capture, find the changed tiles, send them
// as one numbered frame in chunks on "screen", paced to the session's frame
// rate and held back by the console's acknowledgements.
#include "agent/screen/stream.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "agent/screen/encoder.hpp"
#include "base/log.hpp"
#include "rtc/peer_connection.hpp"

namespace orlo {
namespace {

constexpr std::uint32_t maxUnacked = 3;
constexpr std::uint64_t maxQueuedBytes = 4194304;
constexpr Duration heldBackPause = std::chrono::milliseconds(10);
constexpr Duration monitorCheckInterval = std::chrono::seconds(3);
constexpr Duration securePause = std::chrono::milliseconds(300);
constexpr Duration captureErrorPause = std::chrono::milliseconds(200);

constexpr std::string_view secureStatus =
    "Sicherer Desktop aktiv (UAC-Abfrage oder Sperrbildschirm). Im Quick-Modus nicht sichtbar – Kunde muss "
    "bestätigen.";

Duration frameInterval(std::int32_t fps) {
    return std::chrono::nanoseconds(std::chrono::seconds(1)) / (fps < 1 ? 1 : fps);
}

}  // namespace

void ScreenStream::attach(std::shared_ptr<rtc::DataChannel> channel) {
    std::lock_guard lock(mu);
    screen = std::move(channel);
}

std::shared_ptr<rtc::DataChannel> ScreenStream::channel() const {
    std::lock_guard lock(mu);
    return screen;
}

void ScreenStream::acknowledge(std::uint32_t number) {
    // The control channel's thread is the only writer; the loop only reads.
    // A number above the last frame sent would hold the loop for good.
    if (number > acked.load() && number <= seq.load()) acked.store(number);
}

void ScreenStream::setFps(std::int64_t value) {
    fps_.store(static_cast<std::int32_t>(std::clamp<std::int64_t>(value, 1, 30)));
}

void ScreenStream::setQuality(std::int64_t value) {
    quality_.store(static_cast<std::int32_t>(std::clamp<std::int64_t>(value, 10, 95)));
    resetEnc.store(true);
}

Result<bool> ScreenStream::loadMonitors(std::int64_t index) {
    auto list = session.desktop().Monitors();
    if (!list) return fail(list.error());
    if (list->empty()) return fail(std::string(desktopmsg::NoMonitor));

    std::lock_guard lock(mu);
    const Monitor before = monitor;
    monitors = std::move(*list);
    const auto count = static_cast<std::int64_t>(monitors.size());
    if (index == -1 && count > 1) {
        monitor = AllMonitors(monitors);
        monIndex = -1;
    } else if (index < 0 || index >= count) {
        monitor = monitors.front();
        monIndex = 0;
    } else {
        monitor = monitors[static_cast<std::size_t>(index)];
        monIndex = index;
    }
    const bool changed = monitor != before;
    if (changed) resetEnc.store(true);
    return changed;
}

Monitor ScreenStream::currentMonitor() const {
    std::lock_guard lock(mu);
    return monitor;
}

void ScreenStream::describe(ControlFields& hello) const {
    hello.set("quality", quality_.load()).set("fps", fps_.load());
    std::lock_guard lock(mu);
    hello.setRaw("monitors", monitors.empty() ? std::string("null") : encodeMonitors(monitors));
    hello.set("monitor", monIndex);
}

void ScreenStream::streamLoop() {
    Clock& clock = session.clock();
    Encoder encoder;
    encoder.Quality = quality_.load();
    Frame frame;
    TimePoint lastMonitorCheck = clock.now();
    std::string lastCaptureError;
    std::string lastEncodeError;
    bool secure = false;

    while (!session.Done().fired()) {
        const TimePoint cycleStart = clock.now();
        const Duration interval = frameInterval(fps_.load());

        const std::shared_ptr<rtc::DataChannel> channel = this->channel();
        if (!channel || channel->readyState() != "open") {
            session.Close("Bildkanal geschlossen");
            return;
        }

        // The difference wraps like the numbers themselves.
        if (seq.load() - acked.load() >= maxUnacked || channel->bufferedAmount() > maxQueuedBytes) {
            session.pause(heldBackPause);
            continue;
        }

        if (cycleStart - lastMonitorCheck > monitorCheckInterval) {
            lastMonitorCheck = cycleStart;
            std::int64_t index = 0;
            {
                std::lock_guard lock(mu);
                index = monIndex;
            }
            if (auto changed = loadMonitors(index); changed && *changed) session.sendHello();
        }

        if (resetEnc.exchange(false)) encoder.Reset();
        encoder.Quality = quality_.load();
        const Status captured = session.desktop().Capture(currentMonitor(), frame);

        if (!captured && is(captured.error(), ErrSecureDesktop)) {
            if (!secure) {
                (void)session.sendControl(ControlFields().set("t", "status").set("secure", true).set("msg", secureStatus));
            }
            secure = true;
            session.pause(securePause);
            continue;
        }
        if (secure) {
            // The console has seen nothing since; what it holds is stale.
            encoder.Reset();
            (void)session.sendControl(ControlFields().set("t", "status").set("secure", false));
            secure = false;
        }
        if (!captured) {
            const std::string text = captured.error().message();
            if (text != lastCaptureError) {
                logf("Aufnahme: %v", captured.error());
                lastCaptureError = text;
            }
            session.pause(captureErrorPause);
            continue;
        }

        auto tiles = encoder.Encode(frame);
        if (!tiles) {
            // A lasting failure (no memory for the JPEG buffer) must neither
            // spin nor fill the log.
            if (const std::string text = tiles.error().message(); text != lastEncodeError) {
                logf("Encoder: %v", tiles.error());
                lastEncodeError = text;
            }
            session.pause(captureErrorPause);
            continue;
        }
        lastEncodeError.clear();
        if (!tiles->empty()) {
            const std::uint32_t number = seq.fetch_add(1) + 1;
            const std::vector<std::uint8_t> bytes = MarshalFrame(frame.W, frame.H, *tiles);
            for (const auto& chunk : Chunks(number, bytes)) {
                if (!channel->sendBinary(chunk)) {
                    session.Close("Senden fehlgeschlagen");
                    return;
                }
            }
        }

        const Duration rest = interval - (clock.now() - cycleStart);
        if (rest > Duration::zero()) session.pause(rest);
    }
}

}  // namespace orlo
