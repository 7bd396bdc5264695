// Which node holds which enrolled device's connection. A single server
// knows only its own; several nodes keep it in Redis (redis_presence.hpp)
// with a short expiry that the holding node renews, so that the devices of a
// node that died are offline for everyone within seconds.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orlo::server {

struct PresenceEntry {
    std::string node;
    std::string details;  // what the holding node tells the others (opaque here)
};

class Presence {
public:
    virtual ~Presence() = default;
    // This node holds the device now (taking it over from any other).
    virtual void claim(const std::string& device, const std::string& details) = 0;
    // This node let the device go; an entry another node made stays.
    virtual void release(const std::string& device) = 0;
    // Who holds each device, in the order asked.
    virtual std::vector<std::optional<PresenceEntry>> lookup(const std::vector<std::string>& devices) = 0;
    // Renews this node's entries; gives the devices another node has taken
    // over since.
    virtual std::vector<std::string> renew() = 0;
};

// One process: the devices it holds, nothing else.
class LocalPresence final : public Presence {
public:
    explicit LocalPresence(std::string node) : node_(std::move(node)) {}
    void claim(const std::string& device, const std::string& details) override { held_[device] = details; }
    void release(const std::string& device) override { held_.erase(device); }
    std::vector<std::optional<PresenceEntry>> lookup(const std::vector<std::string>& devices) override {
        std::vector<std::optional<PresenceEntry>> out;
        for (const std::string& d : devices) {
            auto it = held_.find(d);
            out.push_back(it == held_.end() ? std::nullopt : std::optional(PresenceEntry{node_, it->second}));
        }
        return out;
    }
    std::vector<std::string> renew() override { return {}; }

private:
    std::string node_;
    std::map<std::string, std::string> held_;
};

}  // namespace orlo::server
