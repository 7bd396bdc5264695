// Files between the technician and the customer over a session's "file"
// channel: the channel's messages, the state of one session's transfers, and
// the helpers that receiving and sending share.
//
// The channel carries JSON text messages (fileMsg) and binary pieces: a file
// id of 4 bytes, big-endian, followed by the next bytes of that file's
// content. Files move in batches named by their sender; within a batch every
// file has an id. The technician sends batches to the customer, which land
// in transferBaseDir()/<YYYYMMDD-hhmmss>-<batch>, and fetches ("get") the
// batch the agent offered from the customer's clipboard.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/files/file_io.hpp"
#include "agent/session_port.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"

namespace orlo {

namespace rtc {
class DataChannel;
}

// One text message of the file channel. Every key is optional on reception;
// the agent writes them all in this order, "error" only when not empty.
struct fileMsg {
    std::string T;          // "t": "begin", "end", "done", "get"
    std::uint32_t ID = 0;   // "id": the file's id within its batch
    std::string Name;       // "name": path below the batch root, parts separated by "/"
    std::int64_t Size = 0;  // "size": bytes; negative for a directory
    std::string Batch;      // "batch"
    bool Paste = false;     // "paste": on "done", also paste the batch
    bool Ctrl = false;      // "ctrl": on "done", the technician holds Ctrl already
    std::string Error;      // "error": on "done", why the batch cannot be sent

    bool operator==(const fileMsg&) const = default;
};

namespace filemsg {
inline constexpr std::string_view Begin = "begin";
inline constexpr std::string_view End = "end";
inline constexpr std::string_view Done = "done";
inline constexpr std::string_view Get = "get";
}  // namespace filemsg

// Texts of the file transfer that the technician sees.
namespace filetext {
inline constexpr std::string_view ChannelNotOpen = "Dateikanal nicht offen";
inline constexpr std::string_view OfferGone = "Angebot nicht mehr gültig";
inline constexpr std::string_view TooManyFetches = "Zu viele Abrufe gleichzeitig";
}  // namespace filetext

// The message as one JSON object, keys in the order of the record. Texts
// that are not valid UTF-8 carry U+FFFD in place of the bad bytes.
std::string encodeFileMsg(const fileMsg& msg);

// Reads one message: a JSON object whose known keys have the right type
// (missing or null keys stay empty); unknown keys are ignored.
Result<fileMsg> parseFileMsg(std::string_view json);

// The file transfers of one session: what arrives on the "file" channel
// and what the customer's clipboard offers. `mu` guards the channel and the
// three tables and is held only for the map operation itself, never while a
// file is created, written or closed.
class fileTransfer {
public:
    explicit fileTransfer(SessionPort& session) : session(session) {}
    fileTransfer(const fileTransfer&) = delete;
    fileTransfer& operator=(const fileTransfer&) = delete;

    // The channel labelled "file", once the console has opened it; none
    // takes it away.
    void attach(std::shared_ptr<rtc::DataChannel> channel);
    std::shared_ptr<rtc::DataChannel> channel() const;

    // One message of the "file" channel.
    void handleMessage(std::span<const std::uint8_t> data, bool isText);
    // One text message on the file channel; "Dateikanal nicht offen" while
    // the console has not opened it.
    Status sendFileJSON(const fileMsg& msg);
    // Announces the files the customer copied (full paths in clipboard
    // order) as "clip-files"; called by the clipboard watch.
    void offerClipboardFiles(const std::vector<std::string>& paths);

    // Closes the files whose "end" never came; the session does it when it
    // ends, so no handle outlives it.
    void closeIncoming();
    // Files received and not yet ended.
    std::size_t openFiles() const;

private:
    // A received "begin" and a received piece of content.
    void receiveBegin(const fileMsg& msg);
    void receiveData(std::span<const std::uint8_t> data);
    // Drops what arrived under `id` so far (its data that follows is
    // dropped too).
    void forget(std::uint32_t id);
    // Queues the console's "get"; the fetches run one after the other on
    // one task, as their files are numbered from 1 each and would mix.
    void queueFetch(const std::string& batch);
    // Runs the queued fetches until none is left; the task of queueFetch.
    void runFetches();
    // Sends the offered batch.
    void sendOffer(const std::string& batch);
    // What became of one file of a fetch: the fetch goes on, or it stops,
    // with "done" carrying `error` when there is one.
    struct fileOutcome {
        bool goOn = true;
        std::string error;
    };
    fileOutcome sendOneFile(std::uint32_t id, const std::filesystem::path& path, const std::string& name,
                            std::int64_t size, const std::string& batch);
    // Puts a received batch's entries on the clipboard and pastes them into
    // the active window when asked.
    void pasteBatch(const std::filesystem::path& folder, bool paste, bool ctrl);
    void sendStatus(std::string_view text);

    SessionPort& session;

    mutable std::mutex mu;
    std::shared_ptr<rtc::DataChannel> dc;  // guarded by mu
    // A file being received, from its "begin" to its "end".
    struct incomingFile {
        std::shared_ptr<LocalFile> file;
        std::string batch;
        std::string name;     // as the console sent it, for the technician
        bool failed = false;  // a write failed; reported once
    };
    std::map<std::uint32_t, incomingFile> incoming;
    // Batches one of whose files could not be written, until their "done":
    // they are not put on the clipboard as if complete.
    std::set<std::string> failedBatches;
    // The folder of each batch being received, from its first "begin" to
    // its "done".
    std::map<std::string, std::filesystem::path> batches;
    // What the customer's clipboard offered: batch -> full paths. Holds at
    // most one offer; every new offer replaces it.
    std::map<std::string, std::vector<std::string>> offers;
    // Fetches asked for and not yet started, and whether their task runs.
    std::deque<std::string> fetchQueue;
    bool fetching = false;

    friend class fileTransferProbe;  // tests plant files the agent cannot write
};

// The checked relative path of a received name, in the system's form, or
// "ungültiger Dateiname %q" with the name as received. Refused: the empty
// name, absolute names, empty parts (two slashes in a row, a trailing
// slash), "." and "..", the characters : * ? " < > | and NUL, and what
// Windows would turn into something else: device names (CON, PRN, AUX, NUL,
// COM1-9, LPT1-9, with any extension, in any case) and parts ending in a dot
// or a space, which Windows strips silently. A backslash separates parts
// like "/".
Result<std::filesystem::path> safeRel(std::string_view name);

// Whether a batch identifier may become part of a folder name: it is refused
// when it holds a path separator, a NUL or a character that Windows does not
// allow in names (":" would name a stream of another file).
bool safeBatchID(std::string_view batch);

// The folder under which received batches are stored: in the session helper,
// which runs under the system account, the logged-on user's temporary folder;
// otherwise the process's own; in both "OrloRemote" below it. Empty when no
// folder of this user's own can be had there (Linux: one taken by another
// user and no replacement could be made): nothing is received then.
std::filesystem::path transferBaseDir();

// The folder of a batch whose first entry arrived at `arrival` (local time,
// YYYYMMDD-hhmmss), below `base`.
std::filesystem::path batchFolder(const std::filesystem::path& base, WallTime arrival, std::string_view batch);

// Removes the received batches (everything in transferBaseDir()) last
// modified more than a day ago; started as a task of its own each time a
// session starts streaming. Failures are ignored.
void cleanupTransfers();
// The same below `base`, as of `now`. Links in there are removed, never
// followed.
void cleanupTransfers(const std::filesystem::path& base, WallTime now);

// How old a received batch may get before cleanupTransfers removes it.
inline constexpr std::chrono::hours TransferMaxAge{24};

// 12 lowercase hexadecimal characters from 6 cryptographically random bytes.
std::string randomID();

// Sizes of the sending side.
inline constexpr std::size_t FilePieceSize = 16384;               // content bytes per binary message
inline constexpr std::uint64_t FileSendQueueLimit = 4194304;      // wait while more is queued
inline constexpr std::uint64_t AutoFetchLimit = 209715200;        // "auto" up to this total size
inline constexpr std::size_t OfferNames = 10;                      // names in an announcement

// What the console can make a session hold at once; beyond it a "begin" or a
// "get" is refused.
inline constexpr std::size_t MaxOpenIncoming = 32;   // received files without their "end"
inline constexpr std::size_t MaxIncomingBatches = 8;  // received batches without their "done"
inline constexpr std::size_t MaxQueuedFetches = 4;    // "get"s waiting for the running fetch

}  // namespace orlo
