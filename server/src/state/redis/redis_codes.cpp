#include "state/redis/redis_codes.hpp"

#include "state/node_bus.hpp"
#include "state/redis/redis_fields.hpp"
#include "util/secure_random.hpp"
#include "util/unix_time.hpp"

namespace orlo::server {
namespace {

constexpr int maxTries = 100;

// The expiry is kept in the value as well, on the servers' calendar time,
// so that all nodes agree on it; the key's own expiry only clears it away.
constexpr const char* claimScript = R"lua(
local v = redis.call('GET', KEYS[1])
if v then
  local untilMs = tonumber(string.match(v, '^(%d+)'))
  if untilMs and untilMs > tonumber(ARGV[2]) then return 0 end
end
redis.call('SET', KEYS[1], ARGV[1], 'PX', ARGV[3])
return 1
)lua";

std::string codeKey(std::string_view code) { return "orlo:code:" + std::string(code); }

}  // namespace

RedisCodes::RedisCodes(RedisLink& redis, Clock& clock, Duration validity, std::string node, CodeGenerator generate)
    : redis_(redis), clock_(clock), validity_(validity), node_(std::move(node)), generate_(std::move(generate)) {
    if (!generate_) generate_ = [] { return randomDigits(codeLength); };
}

Result<CodeStore::Code> RedisCodes::issue(std::uint64_t owner, std::string details) {
    release(owner);
    const std::int64_t now = wallMillis(clock_);
    const std::int64_t validMs = millis(validity_);
    const std::int64_t untilMs = now + validMs;
    const std::string value = joinFields({std::to_string(untilMs), node_, std::to_string(owner), details});
    for (int i = 0; i < maxTries; ++i) {
        std::string code = generate_();
        auto claimed = redis_.run({"EVAL", claimScript, "1", codeKey(code), value, std::to_string(now),
                                   std::to_string(std::max<std::int64_t>(validMs, 1))});
        if (!claimed) return fail(claimed.error());
        if (claimed->integer != 1) continue;
        codeOf_[owner] = code;
        own_[code] = Own{owner, value, untilMs, std::move(details)};
        return Code{std::move(code), unixSeconds(clock_.wallNow() + validity_)};
    }
    return fail("kein freier Support-Code");
}

std::optional<CodeHolder> RedisCodes::holder(std::string_view code) {
    const std::int64_t now = wallMillis(clock_);
    auto got = redis_.run({"GET", codeKey(code)});
    if (!got) {
        // Our own codes still reach our own agents.
        auto it = own_.find(code);
        if (it == own_.end() || it->second.untilMs <= now) return std::nullopt;
        return CodeHolder{node_, it->second.owner, it->second.details};
    }
    if (got->nil()) return std::nullopt;
    auto f = splitFields(got->text, 4);
    if (!f) return std::nullopt;
    auto untilMs = fieldNumber((*f)[0]);
    auto conn = fieldNumber((*f)[2]);
    if (!untilMs || *untilMs <= now || !conn || *conn < 0 || !validNodeId((*f)[1])) return std::nullopt;
    return CodeHolder{std::string((*f)[1]), static_cast<std::uint64_t>(*conn), std::string((*f)[3])};
}

void RedisCodes::release(std::uint64_t owner) {
    auto it = codeOf_.find(owner);
    if (it == codeOf_.end()) return;
    auto own = own_.find(it->second);
    if (own != own_.end()) {
        // A failure leaves the key to its expiry.
        (void)redis_.run(deleteIfHolds(codeKey(it->second), own->second.value));
        own_.erase(own);
    }
    codeOf_.erase(it);
}

}  // namespace orlo::server
