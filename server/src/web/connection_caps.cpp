#include "web/connection_caps.hpp"

namespace orlo::server {

// Gives its connection's place back when the connection is gone.
struct ConnectionCounter::Slot {
    Slot(std::weak_ptr<ConnectionCounter> c, std::string a) : counter(std::move(c)), address(std::move(a)) {}
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() {
        if (auto c = counter.lock()) c->release(address);
    }

    std::weak_ptr<ConnectionCounter> counter;
    std::string address;
};

std::shared_ptr<void> ConnectionCounter::admit(const std::string& address, Refusal& why) {
    why = Refusal::None;
    if (caps_.total != 0 && total_ >= caps_.total) {
        why = Refusal::Total;
        return nullptr;
    }
    if (caps_.perAddress != 0 && of(address) >= caps_.perAddress) {
        why = Refusal::PerAddress;
        return nullptr;
    }
    ++perAddress_[address];
    ++total_;
    return std::make_shared<Slot>(weak_from_this(), address);
}

std::size_t ConnectionCounter::of(const std::string& address) const {
    auto it = perAddress_.find(address);
    return it == perAddress_.end() ? 0 : it->second;
}

void ConnectionCounter::release(const std::string& address) {
    --total_;
    auto it = perAddress_.find(address);
    if (it != perAddress_.end() && --it->second == 0) perAddress_.erase(it);
}

}  // namespace orlo::server
