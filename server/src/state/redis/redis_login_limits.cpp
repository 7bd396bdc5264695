#include "state/redis/redis_login_limits.hpp"

#include "state/redis/redis_fields.hpp"
#include "util/digest.hpp"

namespace orlo::server {
namespace {

// Value: "<locked until>\n<failure> <failure> …" (milliseconds).
constexpr const char* failScript = R"lua(
local now, window, max, lockout = tonumber(ARGV[1]), tonumber(ARGV[2]), tonumber(ARGV[3]), tonumber(ARGV[4])
local v = redis.call('GET', KEYS[1]) or '0\n'
local lockedUntil = tonumber(string.match(v, '^(%d+)')) or 0
local kept = {}
for t in string.gmatch(string.match(v, '\n(.*)$') or '', '%d+') do
  if tonumber(t) > now - window then kept[#kept + 1] = t end
end
kept[#kept + 1] = ARGV[1]
if #kept >= max then
  lockedUntil = now + lockout
  kept = {}
end
redis.call('SET', KEYS[1], lockedUntil .. '\n' .. table.concat(kept, ' '), 'PX', window + lockout)
return 1
)lua";

constexpr const char* nameFailScript = R"lua(
local now, window = tonumber(ARGV[1]), tonumber(ARGV[2])
local v = redis.call('GET', KEYS[1]) or '0\n0'
local failures = tonumber(string.match(v, '^(%d+)')) or 0
local last = tonumber(string.match(v, '\n(%d+)$')) or 0
if failures > 0 and now - last >= window then failures = 0 end
redis.call('SET', KEYS[1], (failures + 1) .. '\n' .. ARGV[1], 'PX', window)
return failures + 1
)lua";

// Names and addresses are what clients typed: digests keep keys short and plain.
std::string nameKey(const std::string& name) { return "orlo:name-delay:" + sha256Hex(name); }

}  // namespace

RedisFailureLimits::RedisFailureLimits(RedisLink& redis, Clock& clock, std::string prefix, LockoutRules rules)
    : redis_(redis), clock_(clock), prefix_(std::move(prefix)), rules_(rules) {}

std::string RedisFailureLimits::key(const std::string& k) const { return "orlo:" + prefix_ + ":" + sha256Hex(k); }

std::optional<Duration> RedisFailureLimits::lockedFor(const std::string& k) {
    auto got = redis_.run({"GET", key(k)});
    if (!got || got->nil()) return std::nullopt;
    auto f = splitFields(got->text, 2);
    if (!f) return std::nullopt;
    const auto until = fieldNumber((*f)[0]);
    const std::int64_t now = wallMillis(clock_);
    if (!until || *until <= now) return std::nullopt;
    // A value from Redis could name any time; no lock lasts longer than ours.
    return std::min<Duration>(std::chrono::milliseconds(*until - now), rules_.lockout);
}

void RedisFailureLimits::failed(const std::string& k) {
    (void)redis_.run({"EVAL", failScript, "1", key(k), std::to_string(wallMillis(clock_)), std::to_string(millis(rules_.window)),
                      std::to_string(rules_.maxFailures), std::to_string(millis(rules_.lockout))});
}

void RedisFailureLimits::succeeded(const std::string& k) { (void)redis_.run({"DEL", key(k)}); }

RedisNameDelays::RedisNameDelays(RedisLink& redis, Clock& clock, NameDelayRules rules)
    : redis_(redis), clock_(clock), rules_(rules) {}

std::optional<Duration> RedisNameDelays::waitFor(const std::string& name) {
    auto got = redis_.run({"GET", nameKey(name)});
    if (!got || got->nil()) return std::nullopt;
    auto f = splitFields(got->text, 2);
    auto failures = f ? fieldNumber((*f)[0]) : std::nullopt;
    auto last = f ? fieldNumber((*f)[1]) : std::nullopt;
    if (!failures || !last || *failures < 0) return std::nullopt;
    const std::int64_t now = wallMillis(clock_);
    if (now - *last >= millis(rules_.window)) return std::nullopt;
    const std::int64_t until = *last + millis(nameDelayAfter(rules_, static_cast<std::size_t>(*failures)));
    if (until <= now) return std::nullopt;
    return std::chrono::milliseconds(until - now);
}

void RedisNameDelays::failed(const std::string& name) {
    (void)redis_.run({"EVAL", nameFailScript, "1", nameKey(name), std::to_string(wallMillis(clock_)),
                      std::to_string(millis(rules_.window))});
}

void RedisNameDelays::succeeded(const std::string& name) { (void)redis_.run({"DEL", nameKey(name)}); }

}  // namespace orlo::server
