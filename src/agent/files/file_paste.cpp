// A batch the technician sent goes onto the customer's clipboard as a file
// list, and into the active window when the technician asked to paste it.
#include <optional>

#include "agent/files/file_transfer.hpp"
#include "base/format.hpp"
#include "base/path_utf8.hpp"

namespace orlo {

void fileTransfer::pasteBatch(const std::filesystem::path& folder, bool paste, bool ctrl) {
    auto names = listNames(folder);
    if (!names || names->empty()) return;
    std::vector<std::string> paths;
    paths.reserve(names->size());
    for (const std::string& name : *names) paths.push_back(utf8Path(folder / pathFromUtf8(name)));

    Desktop& desk = session.desktop();
    // The clipboard watch must not offer these files back to the technician.
    if (auto set = session.writeClipboard([&] { return desk.SetClipboardFiles(paths); }); !set) {
        sendStatus("Zwischenablage: " + set.error().message());
        return;
    }

    std::string status = format("%d Element(e) beim Kunden in der Zwischenablage.", paths.size());
    if (paste) {
        const Monitor m = session.currentMonitor();
        std::optional<Error> failed;
        auto key = [&](std::string_view type, std::string_view code) {
            InputEvent ev;
            ev.T = type;
            ev.C = code;
            // Every key is sent, so none stays held; the first failure (a
            // secure desktop) is what the technician hears.
            if (auto sent = desk.Input(ev, m); !sent && !failed) failed = sent.error();
        };
        // With ctrl the technician holds Ctrl on this computer already.
        if (!ctrl) key(inputtype::KeyDown, "ControlLeft");
        key(inputtype::KeyDown, "KeyV");
        key(inputtype::KeyUp, "KeyV");
        if (!ctrl) key(inputtype::KeyUp, "ControlLeft");
        status = failed ? format("%d Element(e) beim Kunden in der Zwischenablage; Einfügen fehlgeschlagen: %v",
                                 paths.size(), *failed)
                        : format("%d Element(e) beim Kunden eingefügt (im aktiven Fenster).", paths.size());
    }
    sendStatus(status);
}

}  // namespace orlo
