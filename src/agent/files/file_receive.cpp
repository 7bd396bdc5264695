// Files the technician sends: each batch gets a folder of its own below
// transferBaseDir(), and every entry's name is checked by safeRel before it
// becomes a path. Received files are only written, never opened otherwise.
#include <ctime>
#include <utility>

#include "base/path_utf8.hpp"
#include "agent/files/file_transfer.hpp"
#include "base/format.hpp"
#include "base/log.hpp"

namespace orlo {
std::filesystem::path batchFolder(const std::filesystem::path& base, WallTime arrival, std::string_view batch) {
    const std::tm local = localTime(arrival);
    char stamp[32];
    const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S-", &local);
    return base / pathFromUtf8(std::string(stamp, n) + std::string(batch));
}

void fileTransfer::receiveBegin(const fileMsg& msg) {
    // A refused entry must not leave its id pointing at an earlier file:
    // the data that follows belongs to the refused entry and is dropped.
    auto refuse = [&](std::string_view status) {
        forget(msg.ID);
        sendStatus(status);
    };

    auto rel = safeRel(msg.Name);
    if (!rel) return refuse(rel.error().message());
    if (!safeBatchID(msg.Batch)) return refuse(format("ungültiger Dateiname %q", msg.Batch));

    std::filesystem::path folder;
    std::string_view overLimit;
    {
        std::lock_guard lock(mu);
        if (auto it = batches.find(msg.Batch); it != batches.end()) folder = it->second;
        const auto open = incoming.find(msg.ID);
        if (open != incoming.end() && open->second.batch != msg.Batch) {
            // Pieces carry the id alone, so from here on nobody can tell
            // the two files' data apart: neither batch arrives whole.
            failedBatches.insert(open->second.batch);
            overLimit = "zwei Übertragungen mit derselben Kennung";
        } else if (msg.Size >= 0 && open == incoming.end() && incoming.size() >= MaxOpenIncoming) {
            overLimit = "zu viele offene Dateien";
        } else if (folder.empty() && batches.size() >= MaxIncomingBatches) {
            overLimit = "zu viele Übertragungen gleichzeitig";
        }
        if (!overLimit.empty()) failedBatches.insert(msg.Batch);
    }
    if (!overLimit.empty()) return refuse(format("Datei %q nicht empfangen: %s", msg.Name, overLimit));
    if (folder.empty()) {
        const std::filesystem::path base = transferBaseDir();
        if (base.empty()) return refuse(format("Datei %q nicht empfangen: kein eigener Empfangsordner", msg.Name));
        // The batch's first entry names its folder by its arrival.
        folder = batchFolder(base, session.clock().wallNow(), msg.Batch);
        std::lock_guard lock(mu);
        folder = batches.try_emplace(msg.Batch, folder).first->second;
    }
    const std::filesystem::path path = folder / *rel;

    if (auto made = makeDirs(path.parent_path()); !made) return refuse("Ordner anlegen: " + made.error().message());
    if (msg.Size < 0) {
        (void)makeDirs(path);
        return;
    }
    auto created = LocalFile::create(path);
    if (!created) return refuse("Datei anlegen: " + created.error().message());

    incomingFile entry{std::make_shared<LocalFile>(std::move(*created)), msg.Batch, msg.Name};
    {
        std::lock_guard lock(mu);
        // An earlier file under this id, whose "end" never came, is closed
        // as `entry` takes its place.
        std::swap(incoming[msg.ID], entry);
    }
}

void fileTransfer::forget(std::uint32_t id) {
    std::shared_ptr<LocalFile> earlier;
    {
        std::lock_guard lock(mu);
        if (auto it = incoming.find(id); it != incoming.end()) {
            earlier = std::move(it->second.file);
            incoming.erase(it);
        }
    }
    if (earlier) earlier->close();
}

void fileTransfer::receiveData(std::span<const std::uint8_t> data) {
    if (data.size() < 4) return;
    const std::uint32_t id = (std::uint32_t{data[0]} << 24) | (std::uint32_t{data[1]} << 16) |
                             (std::uint32_t{data[2]} << 8) | std::uint32_t{data[3]};
    std::shared_ptr<LocalFile> file;
    {
        std::lock_guard lock(mu);
        auto it = incoming.find(id);
        if (it == incoming.end()) return;
        file = it->second.file;
    }
    auto written = file->write(data.subspan(4));
    if (written) return;
    logf("Datei schreiben: %v", written.error());
    // The technician hears of it once per file, and the batch is not handed
    // over as complete.
    std::string name;
    {
        std::lock_guard lock(mu);
        auto it = incoming.find(id);
        if (it == incoming.end() || it->second.file != file || it->second.failed) return;
        it->second.failed = true;
        failedBatches.insert(it->second.batch);
        name = it->second.name;
    }
    sendStatus(format("Datei %q beim Kunden nicht gespeichert: %v", name, written.error()));
}

}  // namespace orlo
