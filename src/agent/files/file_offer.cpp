// Files the customer copies: announced to the console as "clip-files" and
// sent over the file channel when the console fetches them ("get").
#include <algorithm>
#include <array>
#include <chrono>
#include <optional>

#include "base/path_utf8.hpp"
#include "agent/files/file_transfer.hpp"
#include "base/format.hpp"
#include "rtc/peer_connection.hpp"

namespace orlo {
namespace {

using namespace std::chrono_literals;

// How often a sender looks whether the channel's queue has drained.
constexpr Duration QueueCheck = 5ms;

fileMsg makeMsg(std::string_view type, std::string batch) {
    fileMsg msg;
    msg.T = type;
    msg.Batch = std::move(batch);
    return msg;
}

}  // namespace

void fileTransfer::offerClipboardFiles(const std::vector<std::string>& paths) {
    std::uint64_t count = 0;
    std::uint64_t size = 0;
    for (const std::string& p : paths) {
        walkTree(pathFromUtf8(p), [&](const WalkEntry& e) {
            // A copied drive takes long to walk; the session's end must not
            // wait for it.
            if (session.Done().fired()) return false;
            if (e.info && e.info->kind != EntryInfo::Kind::Directory) {
                ++count;
                size += static_cast<std::uint64_t>(std::max<std::int64_t>(e.info->size, 0));
            }
            return true;
        });
    }
    if (count == 0 || session.Done().fired()) return;

    const std::string batch = randomID();
    {
        std::map<std::string, std::vector<std::string>> offer{{batch, paths}};
        std::lock_guard lock(mu);
        // Withdraws the earlier offer; it is released after the lock.
        offers.swap(offer);
    }
    std::vector<std::string> names;
    for (std::size_t i = 0; i < paths.size() && i < OfferNames; ++i) {
        names.push_back(lastElement(pathFromUtf8(paths[i])));
    }
    (void)session.sendControl(ControlFields()
                    .set("t", "clip-files")
                    .set("batch", batch)
                    .set("count", count)
                    .set("size", size)
                    .set("names", names)
                    .set("auto", size <= AutoFetchLimit));
}

void fileTransfer::sendOffer(const std::string& batch) {
    std::optional<std::vector<std::string>> paths;
    {
        // The offer stays in place: the console may fetch it again.
        std::lock_guard lock(mu);
        if (auto it = offers.find(batch); it != offers.end()) paths = it->second;
    }
    if (!paths) {
        fileMsg gone = makeMsg(filemsg::Done, batch);
        gone.Error = filetext::OfferGone;
        (void)sendFileJSON(gone);
        return;
    }

    std::uint32_t counter = 0;
    std::string failure;
    // Every fetch numbers its files from 1.
    for (const std::string& p : *paths) {
        const bool completed = walkTree(pathFromUtf8(p), [&](const WalkEntry& e) {
            if (!e.info) return true;
            if (session.Done().fired()) return false;
            std::string name = e.name;
            std::replace(name.begin(), name.end(), '\\', '/');
            if (e.info->kind == EntryInfo::Kind::Directory) {
                if (!e.hasEntries) {
                    fileMsg dir = makeMsg(filemsg::Begin, batch);
                    dir.Name = std::move(name);
                    dir.Size = -1;
                    (void)sendFileJSON(dir);
                }
                return true;
            }
            // Links, pipes and devices are not sent.
            if (e.info->kind != EntryInfo::Kind::Regular) return true;
            fileOutcome sent = sendOneFile(++counter, e.path, name, e.info->size, batch);
            failure = std::move(sent.error);
            return sent.goOn;
        });
        if (!completed) {
            if (failure.empty()) return;
            fileMsg failed = makeMsg(filemsg::Done, batch);
            failed.Error = std::move(failure);
            (void)sendFileJSON(failed);
            return;
        }
    }
    (void)sendFileJSON(makeMsg(filemsg::Done, batch));
}

fileTransfer::fileOutcome fileTransfer::sendOneFile(std::uint32_t id, const std::filesystem::path& path,
                                                    const std::string& name, std::int64_t size,
                                                    const std::string& batch) {
    const fileOutcome stop{false, {}};
    auto opened = LocalFile::openRead(path);
    // Gone or locked since the walk: skipped, its id stays unused.
    if (!opened) return {};
    LocalFile file = std::move(*opened);

    fileMsg begin = makeMsg(filemsg::Begin, batch);
    begin.ID = id;
    begin.Name = name;
    begin.Size = size;
    if (!sendFileJSON(begin)) return stop;

    const std::shared_ptr<rtc::DataChannel> channel = this->channel();
    if (!channel) return stop;

    std::array<std::uint8_t, 4 + FilePieceSize> buffer{};
    buffer[0] = static_cast<std::uint8_t>(id >> 24);
    buffer[1] = static_cast<std::uint8_t>(id >> 16);
    buffer[2] = static_cast<std::uint8_t>(id >> 8);
    buffer[3] = static_cast<std::uint8_t>(id);
    for (;;) {
        auto n = file.read(std::span(buffer).subspan(4));
        // A file cut short must not arrive as complete: no "end", and the
        // fetch ends with the reason.
        if (!n) return {false, format("Datei %q nicht gelesen: %v", name, n.error())};
        if (*n == 0) break;
        while (channel->bufferedAmount() > FileSendQueueLimit) {
            if (!session.pause(QueueCheck)) return stop;
        }
        if (!channel->sendBinary(std::span(buffer).first(4 + *n))) return stop;
    }

    fileMsg end = makeMsg(filemsg::End, "");
    end.ID = id;
    (void)sendFileJSON(end);
    return {};
}

}  // namespace orlo
