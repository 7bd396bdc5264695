// A TCP relay on loopback to a Unix socket (the test PostgreSQL's), which a
// test can make hold every byte for a while, as a stalled network or a
// frozen database host would: connections stay open, nothing arrives.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace orlo::server::test {

class StallingRelay {
public:
    explicit StallingRelay(std::string unixSocket);
    ~StallingRelay();
    StallingRelay(const StallingRelay&) = delete;
    StallingRelay& operator=(const StallingRelay&) = delete;

    std::uint16_t port() const { return port_; }
    // While stalled, nothing is passed on and no new connection is served.
    void stall(bool on) { stalled_ = on; }

private:
    void run();

    std::string target_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stalled_{false};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace orlo::server::test
