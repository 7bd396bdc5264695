// The test host's network side: one listener on 127.0.0.1 that serves static
// files over HTTP and upgrades "/ws" to a WebSocket for the page. Everything
// runs on one I/O thread; the handlers of a socket are called on it, one at a
// time, in arrival order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/error.hpp"

namespace orlo::e2e {

// The host's end of the page's WebSocket.
class PageSocket {
public:
    virtual ~PageSocket() = default;
    // Queues one text message; callable from any thread. Dropped once the
    // socket has ended.
    virtual void send(std::string text) = 0;
    // The same for one binary message.
    virtual void sendBinary(std::string bytes) = 0;
};

// What happens on one page socket; called on the I/O thread.
class SocketHandler {
public:
    virtual ~SocketHandler() = default;
    virtual void onMessage(const std::string& text) = 0;
    // The socket ended (the page closed it, or the host stopped); called once.
    virtual void onClosed() = 0;
};

class HostServer {
public:
    using SocketFactory = std::function<std::shared_ptr<SocketHandler>(std::shared_ptr<PageSocket>)>;

    // Files come from `root`; each accepted WebSocket gets the handler that
    // `onSocket` makes for it.
    HostServer(std::filesystem::path root, SocketFactory onSocket);
    ~HostServer();
    HostServer(const HostServer&) = delete;
    HostServer& operator=(const HostServer&) = delete;

    // Listens on 127.0.0.1 at a port the system picks and gives that port.
    Result<std::uint16_t> start();
    // Closes the listener and every connection (each socket's onClosed runs)
    // and ends the I/O thread. Messages sent later are dropped; the object
    // stays valid for late senders until it is destroyed.
    void stop();

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace orlo::e2e
