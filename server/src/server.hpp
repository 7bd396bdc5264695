// The whole server in one object: data folder and stores, the HTTP/WebSocket
// listener, the hubs and the I/O thread that runs them. main runs one; tests
// run several side by side on loopback ports the system picks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "config/config.hpp"
#include "hub/services.hpp"

namespace orlo::server {

class Server {
public:
    // Opens the data folder and the TLS files; nothing listens yet.
    static Result<std::unique_ptr<Server>> create(ServerConfig cfg, Clock& clock = systemClock());
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Listens and starts the I/O thread; gives the port.
    Result<std::uint16_t> start();
    // Ends every session and connection and joins the I/O thread.
    void stop();

    // Loads certificate and key again from their files (after a renewal),
    // for new connections; open ones go on.
    Status reloadTls();
    const ServerConfig& config() const;
    // The stores: touch them before start or through onIoThread only.
    Services& services();
    // Runs `fn` on the I/O thread and waits for it (while running).
    void onIoThread(const std::function<void()>& fn);

    struct Impl;

private:
    explicit Server(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace orlo::server
