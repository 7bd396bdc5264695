// The screen stream of a session: capture, find the changed tiles, send them
// as one numbered frame in chunks on "screen", paced to the session's frame
// rate and held back by the console's acknowledgements.
#include <chrono>

#include "agent/screen/encoder.hpp"
#include "agent/session/session.hpp"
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

void Session::streamLoop() {
    Encoder encoder;
    encoder.Quality = quality.load();
    Frame frame;
    TimePoint lastMonitorCheck = clock->now();
    std::string lastCaptureError;
    bool secure = false;

    while (!closed.fired()) {
        const TimePoint cycleStart = clock->now();
        const Duration interval = frameInterval(fps.load());

        std::shared_ptr<rtc::DataChannel> channel;
        {
            std::lock_guard lock(mu);
            channel = screen;
        }
        if (!channel || channel->readyState() != "open") {
            Close("Bildkanal geschlossen");
            return;
        }

        // The difference wraps like the numbers themselves.
        if (seq.load() - acked.load() >= maxUnacked || channel->bufferedAmount() > maxQueuedBytes) {
            pause(heldBackPause);
            continue;
        }

        if (cycleStart - lastMonitorCheck > monitorCheckInterval) {
            lastMonitorCheck = cycleStart;
            std::int64_t index = 0;
            {
                std::lock_guard lock(mu);
                index = monIndex;
            }
            if (auto changed = loadMonitors(index); changed && *changed) sendHello();
        }

        if (resetEnc.exchange(false)) encoder.Reset();
        encoder.Quality = quality.load();
        const Status captured = desk->Capture(currentMonitor(), frame);

        if (!captured && is(captured.error(), ErrSecureDesktop)) {
            if (!secure) sendControl(ControlFields().set("t", "status").set("secure", true).set("msg", secureStatus));
            secure = true;
            pause(securePause);
            continue;
        }
        if (secure) {
            // The console has seen nothing since; what it holds is stale.
            encoder.Reset();
            sendControl(ControlFields().set("t", "status").set("secure", false));
            secure = false;
        }
        if (!captured) {
            const std::string text = captured.error().message();
            if (text != lastCaptureError) {
                logf("Aufnahme: %v", captured.error());
                lastCaptureError = text;
            }
            pause(captureErrorPause);
            continue;
        }

        auto tiles = encoder.Encode(frame);
        if (!tiles) {
            logf("Encoder: %v", tiles.error());
            continue;
        }
        if (!tiles->empty()) {
            const std::uint32_t number = seq.fetch_add(1) + 1;
            const std::vector<std::uint8_t> bytes = MarshalFrame(frame.W, frame.H, *tiles);
            for (const auto& chunk : Chunks(number, bytes)) {
                if (!channel->sendBinary(chunk)) {
                    Close("Senden fehlgeschlagen");
                    return;
                }
            }
        }

        const Duration rest = interval - (clock->now() - cycleStart);
        if (rest > Duration::zero()) pause(rest);
    }
}

}  // namespace orlo
