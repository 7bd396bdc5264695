// Device presence in Redis: "orlo:device:<id>" names the holding node and
// expires after `ttl` unless renewed. A renewal that finds another node's
// entry gives the device up: the device has connected there since.
#pragma once

#include <map>

#include "base/clock.hpp"
#include "state/presence.hpp"
#include "state/redis/redis_link.hpp"

namespace orlo::server {

class RedisPresence final : public Presence {
public:
    RedisPresence(RedisLink& redis, std::string node, Duration ttl);

    void claim(const std::string& device, const std::string& details) override;
    void release(const std::string& device) override;
    std::vector<std::optional<PresenceEntry>> lookup(const std::vector<std::string>& devices) override;
    std::vector<std::string> renew() override;

private:
    RedisLink& redis_;
    std::string node_;
    std::string ttlMs_;
    std::map<std::string, std::string> held_;  // device → value as stored
};

}  // namespace orlo::server
