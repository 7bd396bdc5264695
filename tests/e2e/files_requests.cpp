#include "files_requests.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "agent/desktop/desktop.hpp"
#include "base/path_utf8.hpp"
#include "agent/session/session.hpp"
#include "rtc/peer_connection.hpp"

namespace orlo::e2e {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Pieces for this id are dropped by both sides: no file ever gets it.
constexpr std::uint32_t BlastID = 0xFFFFFFFF;
// Far above what a check sends; keeps a wrong request from running for long.
constexpr std::int64_t MaxBlastBytes = std::int64_t{256} << 20;

json error(std::string text) { return json{{"type", "error"}, {"error", std::move(text)}}; }

// Sends `bytes` of filler on the file channel in pieces of the file size,
// waiting on the same queue limit as a file's sender: the bare channel's
// rate next to a file's. Runs on the host's I/O thread, which the page
// leaves alone meanwhile.
json blast(Session& session, std::int64_t bytes) {
    if (bytes <= 0 || bytes > MaxBlastBytes) return error("bytes außerhalb des Bereichs");
    const std::shared_ptr<rtc::DataChannel> channel = session.fileChannel();
    if (!channel) return error(std::string(filetext::ChannelNotOpen));

    std::array<std::uint8_t, 4 + FilePieceSize> buffer;
    buffer.fill(0xA5);
    for (int i = 0; i < 4; ++i) buffer[i] = static_cast<std::uint8_t>(BlastID >> (24 - 8 * i));
    std::int64_t pieces = 0;
    for (std::int64_t left = bytes; left > 0; left -= static_cast<std::int64_t>(FilePieceSize)) {
        const std::size_t n = left < static_cast<std::int64_t>(FilePieceSize) ? static_cast<std::size_t>(left) : FilePieceSize;
        while (channel->bufferedAmount() > FileSendQueueLimit) {
            if (!session.pause(5ms)) return error("Sitzung beendet");
        }
        if (auto sent = channel->sendBinary(std::span(buffer).first(4 + n)); !sent) return error(sent.error().message());
        ++pieces;
    }
    return json{{"bytes", bytes}, {"pieces", pieces}};
}

}  // namespace

bool fileTestRequest(Session& session, Desktop& desk, const std::string& type, const json& req, json& answer) {
    if (type == "files-blast") {
        auto it = req.find("bytes");
        answer = blast(session, it != req.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0);
        return true;
    }
    if (type == "files-base") {
        answer = json{{"path", utf8Path(transferBaseDir())}};
        return true;
    }
    if (type == "files-copy") {
        // Not through the session: to its clipboard watch this is the
        // customer's own copy.
        std::vector<std::string> paths;
        if (auto it = req.find("paths"); it != req.end() && it->is_array()) {
            for (const auto& p : *it) {
                if (p.is_string()) paths.push_back(p.get<std::string>());
            }
        }
        if (auto set = desk.SetClipboardFiles(paths); !set) {
            answer = error(set.error().message());
            return true;
        }
        answer = json{{"seq", desk.ClipboardSeq()}};
        return true;
    }
    if (type == "files-clip") {
        auto files = desk.ClipboardFiles();
        answer = files ? json{{"files", *files}, {"seq", desk.ClipboardSeq()}} : error(files.error().message());
        return true;
    }
    return false;
}

}  // namespace orlo::e2e
