#include "state/redis/redis_auth_sessions.hpp"

#include "state/redis/redis_fields.hpp"
#include "store/accounts.hpp"
#include "util/digest.hpp"
#include "util/secure_random.hpp"

namespace orlo::server {
namespace {

std::string keyOfDigest(std::string_view digest) { return "orlo:login:" + std::string(digest); }
std::string loginKey(std::string_view token) { return keyOfDigest(sha256Hex(token)); }

}  // namespace

RedisAuthSessions::RedisAuthSessions(RedisLink& redis, Clock& clock, Duration idleLimit, Duration lifetime)
    : redis_(redis), clock_(clock), idleMs_(millis(idleLimit)), lifetimeMs_(millis(lifetime)) {}

bool RedisAuthSessions::expired(const Entry& e, std::int64_t nowMs) const {
    return nowMs - e.lastUseMs >= idleMs_ || nowMs - e.createdMs >= lifetimeMs_;
}

void RedisAuthSessions::store(const std::string& key, const Entry& e, std::int64_t nowMs, bool renewal) {
    const std::int64_t left = std::min(e.lastUseMs + idleMs_, e.createdMs + lifetimeMs_) - nowMs;
    RedisCommand set{"SET", key,
                     joinFields({std::to_string(e.createdMs), std::to_string(e.lastUseMs),
                                 std::to_string(e.login.generation), e.login.tech}),
                     "PX", std::to_string(std::max<std::int64_t>(left, 1))};
    // A logout at another node between our read and this write must stay.
    if (renewal) set.push_back("XX");
    (void)redis_.run(set);
}

std::string RedisAuthSessions::create(const std::string& tech, std::int64_t generation) {
    std::string token = randomHex(32);
    const std::int64_t now = wallMillis(clock_);
    std::erase_if(seen_, [&](const auto& entry) { return expired(entry.second, now); });
    const Entry e{Login{tech, generation}, now, now};
    const std::string key = loginKey(token);
    store(key, e, now, false);
    seen_[key] = e;
    return token;
}

std::optional<Login> RedisAuthSessions::find(std::string_view token) {
    if (token.empty()) return std::nullopt;
    const std::string key = loginKey(token);
    const std::int64_t now = wallMillis(clock_);
    auto got = redis_.run({"GET", key});
    std::optional<Entry> e;
    if (!got) {
        if (auto it = seen_.find(key); it != seen_.end()) e = it->second;
    } else if (!got->nil()) {
        auto f = splitFields(got->text, 4);
        auto created = f ? fieldNumber((*f)[0]) : std::nullopt;
        auto lastUse = f ? fieldNumber((*f)[1]) : std::nullopt;
        auto generation = f ? fieldNumber((*f)[2]) : std::nullopt;
        if (created && lastUse && generation && validTechName((*f)[3])) {
            e = Entry{Login{std::string((*f)[3]), *generation}, *created, *lastUse};
        }
    } else {
        seen_.erase(key);
    }
    if (!e) return std::nullopt;
    if (expired(*e, now)) {
        (void)remove(token);
        return std::nullopt;
    }
    e->lastUseMs = now;
    if (got) store(key, *e, now, true);
    seen_[key] = *e;
    return e->login;
}

Status RedisAuthSessions::remove(std::string_view token) {
    const std::string key = loginKey(token);
    // Until Redis has dropped it, the login counts at every node: our own
    // copy stays as well, so that nothing here pretends otherwise.
    if (auto del = redis_.run({"DEL", key}); !del) return fail(del.error());
    seen_.erase(key);
    return {};
}

void RedisAuthSessions::endedElsewhere(std::string_view tokenDigest) { seen_.erase(keyOfDigest(tokenDigest)); }

}  // namespace orlo::server
