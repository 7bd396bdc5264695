// Messages of a session's "file" channel: what arrives is routed here, what
// goes out as text goes through sendFileJSON.
#include <utility>

#include "agent/session/session.hpp"
#include "rtc/peer_connection.hpp"

namespace orlo {

void Session::handleFileMessage(std::span<const std::uint8_t> data, bool isText) {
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
            std::lock_guard lock(files.mu);
            auto it = files.incoming.find(msg->ID);
            if (it == files.incoming.end()) return;
            file = std::move(it->second);
            files.incoming.erase(it);
        }
        file->close();
    } else if (msg->T == filemsg::Done) {
        std::filesystem::path folder;
        {
            std::lock_guard lock(files.mu);
            auto it = files.batches.find(msg->Batch);
            if (it == files.batches.end()) return;
            folder = std::move(it->second);
            files.batches.erase(it);
        }
        if (!folder.empty()) pasteBatch(folder, msg->Paste, msg->Ctrl);
    } else if (msg->T == filemsg::Get) {
        // The delivery thread goes on with the next message meanwhile.
        tasks.spawn([this, batch = msg->Batch] { sendOffer(batch); });
    }
}

Status Session::sendFileJSON(const fileMsg& msg) {
    std::shared_ptr<rtc::DataChannel> channel;
    {
        std::lock_guard lock(mu);
        channel = files.dc;
    }
    if (!channel) return fail(std::string(filetext::ChannelNotOpen));
    return channel->sendText(encodeFileMsg(msg));
}

void fileTransfer::closeIncoming() {
    std::map<std::uint32_t, std::shared_ptr<LocalFile>> open;
    {
        std::lock_guard lock(mu);
        open.swap(incoming);
    }
    for (auto& [id, file] : open) file->close();
}

}  // namespace orlo
