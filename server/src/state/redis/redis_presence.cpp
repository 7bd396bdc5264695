#include "state/redis/redis_presence.hpp"

#include "state/node_bus.hpp"
#include "state/redis/redis_fields.hpp"

namespace orlo::server {
namespace {

constexpr const char* renewScript = R"lua(
local v = redis.call('GET', KEYS[1])
if v and v ~= ARGV[1] then return 0 end
redis.call('SET', KEYS[1], ARGV[1], 'PX', ARGV[2])
return 1
)lua";

std::string deviceKey(const std::string& device) { return "orlo:device:" + device; }

// MGET of thousands of keys in one command would hold Redis up; in slices.
constexpr std::size_t slice = 500;

}  // namespace

RedisPresence::RedisPresence(RedisLink& redis, std::string node, Duration ttl)
    : redis_(redis),
      node_(std::move(node)),
      ttlMs_(std::to_string(millis(ttl))) {}

void RedisPresence::claim(const std::string& device, const std::string& details) {
    const std::string value = joinFields({node_, details});
    held_[device] = value;
    // Renewed later when Redis is away now.
    (void)redis_.run({"SET", deviceKey(device), value, "PX", ttlMs_});
}

void RedisPresence::release(const std::string& device) {
    auto it = held_.find(device);
    if (it == held_.end()) return;
    (void)redis_.run(deleteIfHolds(deviceKey(device), it->second));
    held_.erase(it);
}

std::vector<std::optional<PresenceEntry>> RedisPresence::lookup(const std::vector<std::string>& devices) {
    std::vector<std::optional<PresenceEntry>> out;
    out.reserve(devices.size());
    for (std::size_t start = 0; start < devices.size(); start += slice) {
        RedisCommand mget{"MGET"};
        const std::size_t end = std::min(devices.size(), start + slice);
        for (std::size_t i = start; i < end; ++i) mget.push_back(deviceKey(devices[i]));
        auto got = redis_.run(mget);
        for (std::size_t i = start; i < end; ++i) {
            std::optional<PresenceEntry> entry;
            if (!got) {
                // Without Redis only our own devices are known.
                if (auto it = held_.find(devices[i]); it != held_.end()) {
                    entry = PresenceEntry{node_, std::string(splitFields(it->second, 2).value()[1])};
                }
            } else if (got->items.size() == end - start && !got->items[i - start].nil()) {
                auto f = splitFields(got->items[i - start].text, 2);
                if (f && validNodeId((*f)[0])) entry = PresenceEntry{std::string((*f)[0]), std::string((*f)[1])};
            }
            out.push_back(std::move(entry));
        }
    }
    return out;
}

std::vector<std::string> RedisPresence::renew() {
    std::vector<std::string> order;
    std::vector<RedisCommand> commands;
    for (const auto& [device, value] : held_) {
        order.push_back(device);
        commands.push_back({"EVAL", renewScript, "1", deviceKey(device), value, ttlMs_});
    }
    std::vector<std::string> lost;
    if (commands.empty()) return lost;
    auto replies = redis_.pipeline(commands);
    if (!replies) return lost;
    for (std::size_t i = 0; i < order.size() && i < replies->size(); ++i) {
        if ((*replies)[i].kind == RedisReply::Kind::Integer && (*replies)[i].integer == 0) {
            lost.push_back(order[i]);
            held_.erase(order[i]);
        }
    }
    return lost;
}

}  // namespace orlo::server
