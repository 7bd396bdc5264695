// One accepted WebSocket connection as the hubs see it. Everything about it
// happens on the server's I/O thread: sends are queued and written one at a
// time, the server pings it regularly, and a peer that stays silent (no
// message, no pong) for three ping intervals is dropped. A peer that has not
// greeted within the greeting time is closed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace orlo::server {

// Why the server closes a connection; sent as the close frame's code.
enum class CloseWhy {
    Normal,     // 1000
    Violation,  // 1008: the peer broke the protocol
    Replaced,   // 1008: a newer connection took over
    Shutdown,   // 1001: the server stops
    NoGreeting, // 1008: nothing sent within the greeting time
};

// How much may be queued for a peer that does not read: little until it has
// greeted and for anonymous peers, more for devices and technicians.
enum class QueueLimit { Small, Large };

class WsPeer {
public:
    virtual ~WsPeer() = default;

    // Unique for the life of the process.
    std::uint64_t id() const { return id_; }
    // The client's address, for log lines.
    const std::string& remote() const { return remote_; }

    // The peer has greeted: it is no longer closed for silence after the
    // greeting time, and `limit` sets how much may be queued for it.
    virtual void greeted(QueueLimit limit) = 0;
    // Queues one text message; ignored once the connection is closing.
    virtual void send(std::string text) = 0;
    // Writes what is queued, then closes; the connection ends when the client
    // answers the close or after a short wait.
    virtual void close(CloseWhy why) = 0;

protected:
    WsPeer(std::uint64_t id, std::string remote) : id_(id), remote_(std::move(remote)) {}

private:
    std::uint64_t id_;
    std::string remote_;
};

// What a hub does with a peer's events, on the I/O thread.
struct WsHandlers {
    std::function<void(std::string_view message)> onMessage;
    // Once, when the connection has ended, whoever ended it.
    std::function<void()> onClosed;
};

}  // namespace orlo::server
