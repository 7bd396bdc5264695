// The watch that pushes the customer's clipboard changes to the console.
#include <chrono>

#include "agent/files/file_transfer.hpp"
#include "agent/session/control.hpp"

namespace orlo {
namespace {

constexpr Duration clipPollInterval = std::chrono::milliseconds(700);
constexpr std::size_t maxClipBytes = 524288;

}  // namespace

void ControlHandler::clipWatch() {
    Desktop& desk = session.desktop();
    std::uint32_t seen = desk.ClipboardSeq();
    while (session.pause(clipPollInterval)) {
        std::uint32_t now = 0;
        bool own = false;
        {
            // Not between one of the agent's own writes and its record.
            std::lock_guard lock(clipWriteMu);
            now = desk.ClipboardSeq();
            own = now == ownClipSeq.load();
        }
        if (now == seen) continue;
        // Whatever happens below, this change has been looked at: one that
        // came while syncing was off is never sent later.
        seen = now;
        if (!clipSync.load() || own) continue;

        if (auto paths = desk.ClipboardFiles(); paths && !paths->empty()) {
            files.offerClipboardFiles(*paths);
            continue;
        }
        auto text = desk.GetClipboard();
        if (text && !text->empty() && text->size() <= maxClipBytes) {
            sendClipText(*text, true);
        }
    }
}

}  // namespace orlo
