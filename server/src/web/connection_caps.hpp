// Caps on open connections, in total and per client address, so that no one
// can use up the server's sockets and memory. Each admitted connection holds
// a slot; the count drops when the slot goes.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>

namespace orlo::server {

struct ConnectionCaps {
    std::size_t total = 0;       // 0: no cap
    std::size_t perAddress = 0;  // 0: no cap
};

class ConnectionCounter : public std::enable_shared_from_this<ConnectionCounter> {
public:
    enum class Refusal { None, Total, PerAddress };

    explicit ConnectionCounter(ConnectionCaps caps) : caps_(caps) {}

    // A slot for one more connection from `address`; null with the reason in
    // `why` when a cap is reached.
    std::shared_ptr<void> admit(const std::string& address, Refusal& why);

    std::size_t total() const { return total_; }
    std::size_t of(const std::string& address) const;
    const ConnectionCaps& caps() const { return caps_; }

private:
    struct Slot;
    void release(const std::string& address);

    ConnectionCaps caps_;
    std::size_t total_ = 0;
    std::map<std::string, std::size_t> perAddress_;
};

}  // namespace orlo::server
