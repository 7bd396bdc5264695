// Typing a text from the console into the customer's focused window.
#include "agent/session/control.hpp"
#include "base/format.hpp"
#include "base/utf.hpp"

namespace orlo {
namespace {

constexpr std::size_t maxTypedChars = 2000;

// Code points, not bytes: the limit is what the customer sees typed. An
// invalid byte counts as one.
std::size_t codePointCount(std::string_view text) {
    std::size_t count = 0;
    while (!text.empty()) {
        text.remove_prefix(decodeUtf8(text).size);
        ++count;
    }
    return count;
}

}  // namespace

void ControlHandler::typeText(const std::string& text, std::string_view success) {
    if (text.empty()) return;
    if (codePointCount(text) > maxTypedChars) {
        sendStatus(format("Text zu lang zum Eintippen (max. %d Zeichen).", maxTypedChars));
        return;
    }
    // A modifier the technician still holds would turn letters into
    // shortcuts.
    Desktop& desk = session.desktop();
    const Monitor shown = session.currentMonitor();
    for (const char* key : {"ControlLeft", "ControlRight", "ShiftLeft", "ShiftRight", "AltLeft", "AltRight", "MetaLeft"}) {
        InputEvent release;
        release.T = std::string(inputtype::KeyUp);
        release.C = key;
        (void)desk.Input(release, shown);
    }
    auto typed = desk.TypeText(text);
    sendStatus(typed ? std::string(success) : "Eintippen fehlgeschlagen: " + typed.error().message());
}

}  // namespace orlo
