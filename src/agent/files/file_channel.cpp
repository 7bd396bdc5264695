// Messages of a session's "file" channel: what arrives is routed here, what
// goes out as text goes through sendFileJSON.
#include <utility>

#include "agent/files/file_transfer.hpp"
#include "rtc/peer_connection.hpp"

namespace orlo {

void fileTransfer::handleMessage(std::span<const std::uint8_t> data, bool isText) {
    if (!isText) {
        receiveData(data);
        return;
    }
    auto msg = parseFileMsg(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    if (!msg) return;

    if (msg->T == filemsg::Begin) {
        receiveBegin(*msg);
    } else if (msg->T == filemsg::End) {
        std::shared_ptr<LocalFile> file;
        {
            std::lock_guard lock(mu);
            auto it = incoming.find(msg->ID);
            if (it == incoming.end()) return;
            file = std::move(it->second.file);
            incoming.erase(it);
        }
        file->close();
    } else if (msg->T == filemsg::Done) {
        std::filesystem::path folder;
        bool broken = false;
        {
            std::lock_guard lock(mu);
            // A batch whose every entry was refused has no folder, but is
            // still reported.
            broken = failedBatches.erase(msg->Batch) > 0;
            auto it = batches.find(msg->Batch);
            if (it == batches.end() && !broken) return;
            if (it != batches.end()) {
                folder = std::move(it->second);
                batches.erase(it);
            }
        }
        if (broken) {
            sendStatus("Übertragung unvollständig: nichts in die Zwischenablage gelegt.");
        } else if (!folder.empty()) {
            pasteBatch(folder, msg->Paste, msg->Ctrl);
        }
    } else if (msg->T == filemsg::Get) {
        queueFetch(msg->Batch);
    }
}

void fileTransfer::queueFetch(const std::string& batch) {
    bool queued = false;
    bool start = false;
    {
        std::lock_guard lock(mu);
        if (fetchQueue.size() < MaxQueuedFetches) {
            fetchQueue.push_back(batch);
            queued = true;
            start = !std::exchange(fetching, true);
        }
    }
    if (!queued) {
        fileMsg refused;
        refused.T = filemsg::Done;
        refused.Batch = batch;
        refused.Error = filetext::TooManyFetches;
        (void)sendFileJSON(refused);
        return;
    }
    // The delivery thread goes on with the next message meanwhile.
    if (start) session.spawn([this] { runFetches(); });
}

void fileTransfer::runFetches() {
    for (;;) {
        std::string batch;
        {
            std::lock_guard lock(mu);
            if (fetchQueue.empty()) {
                fetching = false;
                return;
            }
            batch = std::move(fetchQueue.front());
            fetchQueue.pop_front();
        }
        sendOffer(batch);
    }
}

void fileTransfer::attach(std::shared_ptr<rtc::DataChannel> channel) {
    std::lock_guard lock(mu);
    dc = std::move(channel);
}

std::shared_ptr<rtc::DataChannel> fileTransfer::channel() const {
    std::lock_guard lock(mu);
    return dc;
}

Status fileTransfer::sendFileJSON(const fileMsg& msg) {
    const auto open = channel();
    if (!open) return fail(std::string(filetext::ChannelNotOpen));
    return open->sendText(encodeFileMsg(msg));
}

void fileTransfer::sendStatus(std::string_view text) {
    (void)session.sendControl(ControlFields().set("t", "status").set("msg", text));
}

void fileTransfer::closeIncoming() {
    std::map<std::uint32_t, incomingFile> open;
    {
        std::lock_guard lock(mu);
        open.swap(incoming);
    }
    for (auto& [id, entry] : open) entry.file->close();
}

std::size_t fileTransfer::openFiles() const {
    std::lock_guard lock(mu);
    return incoming.size();
}

}  // namespace orlo
