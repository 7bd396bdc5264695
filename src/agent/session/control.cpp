// Messages of a session's "control" channel: the console steers the stream,
// types, moves the clipboard, shares its screen and ends the session.
#include <algorithm>

#include "agent/session/control_msg.hpp"
#include "agent/session/session.hpp"
#include "agent/screen/share.hpp"
#include "base/log.hpp"

namespace orlo {
namespace {

ControlFields status(std::string_view msg) { return ControlFields().set("t", "status").set("msg", msg); }

std::string_view asText(std::span<const std::uint8_t> data) {
    return {reinterpret_cast<const char*>(data.data()), data.size()};
}

}  // namespace

void Session::handleControl(std::span<const std::uint8_t> data) {
    auto parsed = parseControlMsg(asText(data));
    if (!parsed) return;
    const controlMsg& m = *parsed;

    if (m.T == "ack") {
        // This thread is the only writer; the stream loop only reads.
        if (m.Seq > acked.load()) acked.store(m.Seq);
    } else if (m.T == "fps") {
        fps.store(static_cast<std::int32_t>(std::clamp<std::int64_t>(m.V, 1, 30)));
    } else if (m.T == "quality") {
        quality.store(static_cast<std::int32_t>(std::clamp<std::int64_t>(m.V, 10, 95)));
        resetEnc.store(true);
    } else if (m.T == "refresh") {
        resetEnc.store(true);
    } else if (m.T == "monitor") {
        if (loadMonitors(m.I)) {
            resetEnc.store(true);
            sendHello();
        }
    } else if (m.T == "type") {
        typeText(m.Text, "Text beim Kunden eingetippt.");
    } else if (m.T == "clip-get") {
        auto text = desk->GetClipboard();
        if (!text) {
            sendControl(status("Zwischenablage: " + text.error().message()));
        } else {
            sendControl(ControlFields().set("t", "clip").set("text", *text));
        }
    } else if (m.T == "clip-set") {
        setClipboard(m.Text, m.Paste);
    } else if (m.T == "clip-sync") {
        clipSync.store(m.V != 0);
    } else if (m.T == "cad") {
        if (auto sent = SendSecureAttention(); !sent) sendControl(status(sent.error().message()));
    } else if (m.T == "share-start") {
        startShare();
    } else if (m.T == "share-stop") {
        bool wasSharing = true;
        if (sharing.compare_exchange_strong(wasSharing, false) && viewer) viewer->ShareStop();
    } else if (m.T == "end") {
        Close("Techniker hat die Sitzung beendet");
    }
}

void Session::setClipboard(const std::string& text, bool paste) {
    if (paste && desk->SecureDesktop()) {
        // Pasting is blocked there; typing is not.
        typeText(text, "Anmeldebildschirm: Text wurde eingetippt (Einfügen ist dort gesperrt).");
        return;
    }
    if (auto set = desk->SetClipboard(text); !set) {
        sendControl(status("Zwischenablage: " + set.error().message()));
        return;
    }
    // The clipboard watch must not send this text back as the customer's.
    ownClipSeq.store(desk->ClipboardSeq());
    if (!paste) {
        sendControl(status("Text in die Zwischenablage des Kunden kopiert."));
        return;
    }
    const Monitor shown = currentMonitor();
    for (std::string_view type : {inputtype::KeyDown, inputtype::KeyUp}) {
        InputEvent key;
        key.T = std::string(type);
        key.C = "KeyV";
        (void)desk->Input(key, shown);
    }
}

void Session::startShare() {
    if (!viewer) return;
    bool wasSharing = false;
    if (!sharing.compare_exchange_strong(wasSharing, true)) return;
    installShare(std::make_shared<shareRecv>());
    viewer->ShareStart(Tech, [this] {
        bool stillSharing = true;
        if (sharing.compare_exchange_strong(stillSharing, false)) sendControl(ControlFields().set("t", "share-closed"));
    });
}

}  // namespace orlo
