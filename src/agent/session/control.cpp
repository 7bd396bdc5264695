// Messages of a session's "control" channel: the console steers the stream,
// types, moves the clipboard, shares its screen and ends the session.
#include "agent/session/control.hpp"

#include "agent/files/file_transfer.hpp"
#include "agent/screen/share_reception.hpp"
#include "agent/screen/stream.hpp"
#include "agent/session/control_msg.hpp"
#include "base/format.hpp"
#include "rtc/peer_connection.hpp"

namespace orlo {
namespace {

std::string_view asText(std::span<const std::uint8_t> data) {
    return {reinterpret_cast<const char*>(data.data()), data.size()};
}

}  // namespace

void ControlHandler::handleControl(std::span<const std::uint8_t> data) {
    auto parsed = parseControlMsg(asText(data));
    if (!parsed) return;
    const controlMsg& m = *parsed;

    if (m.T == "ack") {
        stream.acknowledge(m.Seq);
    } else if (m.T == "fps") {
        stream.setFps(m.V);
    } else if (m.T == "quality") {
        stream.setQuality(m.V);
    } else if (m.T == "refresh") {
        stream.refresh();
    } else if (m.T == "monitor") {
        if (stream.loadMonitors(m.I)) {
            stream.refresh();
            session.sendHello();
        }
    } else if (m.T == "type") {
        typeText(m.Text, "Text beim Kunden eingetippt.");
    } else if (m.T == "clip-get") {
        auto text = session.desktop().GetClipboard();
        if (!text) {
            sendStatus("Zwischenablage: " + text.error().message());
        } else {
            sendClipText(*text, false);
        }
    } else if (m.T == "clip-set") {
        setClipboard(m.Text, m.Paste);
    } else if (m.T == "clip-sync") {
        clipSync.store(m.V != 0);
    } else if (m.T == "cad") {
        if (auto sent = SendSecureAttention(); !sent) sendStatus(sent.error().message());
    } else if (m.T == "share-start") {
        share.start(tech);
    } else if (m.T == "share-stop") {
        share.stop();
    } else if (m.T == "end") {
        session.Close("Techniker hat die Sitzung beendet");
    }
}

void ControlHandler::setClipboard(const std::string& text, bool paste) {
    Desktop& desk = session.desktop();
    if (paste && desk.SecureDesktop()) {
        // Pasting is blocked there; typing is not.
        typeText(text, "Anmeldebildschirm: Text wurde eingetippt (Einfügen ist dort gesperrt).");
        return;
    }
    // The clipboard watch must not send this text back as the customer's.
    if (auto set = writeClipboard([&] { return desk.SetClipboard(text); }); !set) {
        sendStatus("Zwischenablage: " + set.error().message());
        return;
    }
    if (!paste) {
        sendStatus("Text in die Zwischenablage des Kunden kopiert.");
        return;
    }
    const Monitor shown = session.currentMonitor();
    for (std::string_view type : {inputtype::KeyDown, inputtype::KeyUp}) {
        InputEvent key;
        key.T = std::string(type);
        key.C = "KeyV";
        (void)desk.Input(key, shown);
    }
}

Status ControlHandler::writeClipboard(const std::function<Status()>& write) {
    std::lock_guard lock(clipWriteMu);
    Status written = write();
    if (written) ownClipSeq.store(session.desktop().ClipboardSeq());
    return written;
}

void ControlHandler::sendClipText(const std::string& text, bool automatic) {
    ControlFields clip;
    clip.set("t", "clip").set("text", text);
    if (automatic) clip.set("auto", true);
    auto sent = session.sendControl(clip);
    // The channel takes no message that large; the technician learns why
    // nothing came.
    if (!sent && is(sent.error(), rtc::ErrMessageTooLarge)) {
        sendStatus(format("Zwischenablage: Text zu groß für den Datenkanal (%d Bytes)", text.size()));
    }
}

void ControlHandler::sendStatus(std::string_view text) {
    (void)session.sendControl(ControlFields().set("t", "status").set("msg", text));
}

}  // namespace orlo
