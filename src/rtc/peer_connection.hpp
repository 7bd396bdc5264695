// WebRTC peer connections with data channels only.
//
// Events come on threads of the WebRTC implementation, never on the caller's:
// handlers must be short (copy and hand off). Each data channel delivers its
// messages one at a time and in order, and its open event before its first
// message; the events of different channels and of the connection may run
// concurrently. Connection states are reported as they are when the event
// runs, so events never go backwards, but states may be skipped.
//
// Install handlers before the events can happen: the connection's before
// setRemoteDescription, a remote channel's inside onDataChannel.
//
// close() stops all events: once it returns no handler of the connection or
// its channels runs any more. Called from inside one of its own handlers it
// cannot wait for that handler, so it returns at once and handlers already
// running on other threads may still finish; a later close() from outside
// (or the destructor) waits for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace orlo::rtc {

// Calls on a closed connection or channel fail with this error.
extern const Error ErrClosed;  // "WebRTC-Verbindung geschlossen"

// The largest message a channel sends; a larger one is refused with
// ErrMessageTooLarge before anything is sent.
inline constexpr std::size_t MaxMessageSize = 65536;
extern const Error ErrMessageTooLarge;  // "Nachricht zu groß für den Datenkanal"

struct IceServer {
    std::vector<std::string> urls;
    std::string username;
    std::string credential;  // a password
};

namespace detail {
struct PeerCore;
struct ChannelCore;
}  // namespace detail

// A channel of the connection. Its operations are virtual so that tests can
// put a channel of their own in its place.
class DataChannel {
public:
    // `data` is valid only during the call; copy what must outlive it.
    using MessageHandler = std::function<void(std::span<const std::uint8_t> data, bool isText)>;

    DataChannel(const DataChannel&) = delete;
    DataChannel& operator=(const DataChannel&) = delete;
    virtual ~DataChannel() = default;

    virtual const std::string& label() const;
    // "connecting", "open", "closing" or "closed".
    virtual std::string readyState() const;

    virtual void onOpen(std::function<void()> handler);
    virtual void onMessage(MessageHandler handler);

    // A message above MaxMessageSize fails with ErrMessageTooLarge.
    virtual Status sendBinary(std::span<const std::uint8_t> data);
    virtual Status sendText(std::string_view text);
    // Bytes queued for sending and not yet handed to the network.
    virtual std::uint64_t bufferedAmount() const;

    // Closes this channel only. Its handlers are not called any more, but
    // one already running on another thread may still finish.
    virtual void close();

    // Used by the implementation.
    explicit DataChannel(std::shared_ptr<detail::ChannelCore> core) : core_(std::move(core)) {}

protected:
    // For stand-ins that override every operation.
    DataChannel() = default;

private:
    std::shared_ptr<detail::ChannelCore> core_;
};

class PeerConnection {
public:
    // With ORLO_RTC_LOOPBACK=1 in the environment (tests only) candidates are
    // gathered on loopback only, UDP over IPv4, without mDNS.
    static Result<std::shared_ptr<PeerConnection>> create(const std::vector<IceServer>& servers);

    PeerConnection(const PeerConnection&) = delete;
    PeerConnection& operator=(const PeerConnection&) = delete;
    // Closes the connection (see close()).
    ~PeerConnection();

    // A local candidate as candidate-init JSON: {"candidate", "sdpMid" (the
    // media id of the local description), "sdpMLineIndex", "usernameFragment"
    // (null)}.
    void onLocalCandidate(std::function<void(const std::string& candidateJson)> handler);
    // Candidate gathering has finished; no candidate comes with it.
    void onGatheringDone(std::function<void()> handler);
    // "new", "connecting", "connected", "disconnected", "failed", "closed".
    void onConnectionState(std::function<void(const std::string& state)> handler);
    // A channel opened by the remote peer.
    void onDataChannel(std::function<void(std::shared_ptr<DataChannel>)> handler);

    // Descriptions are JSON objects {"type": ..., "sdp": ...}.
    Status setRemoteDescription(std::string_view json);
    Result<std::string> createAnswer();
    Status setLocalDescription(std::string_view json);
    // None before a local description is set.
    Result<std::optional<std::string>> localDescription() const;
    // A candidate-init JSON object from the remote peer.
    Status addIceCandidate(std::string_view json);

    // The offering side, used by tests and the test console; the agent only
    // answers. A created channel's handlers must be installed at once.
    Result<std::string> createOffer();
    Result<std::shared_ptr<DataChannel>> createDataChannel(std::string_view label);

    void close();

private:
    explicit PeerConnection(std::shared_ptr<detail::PeerCore> core);

    std::shared_ptr<detail::PeerCore> core_;
};

}  // namespace orlo::rtc
