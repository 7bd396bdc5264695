// One connection to Redis for the I/O thread: commands with a short timeout,
// so a slow Redis cannot stall relaying for long. When Redis goes away the
// loss is logged once, commands fail at once, and a new connection is tried
// with a growing pause (up to five seconds) until it comes back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "config/redis_url.hpp"

struct redisContext;

namespace orlo::server {

// A reply, with the sizes Redis may hand us bounded (see redis_link.cpp).
struct RedisReply {
    enum class Kind { Nil, Integer, Text, Array };
    Kind kind = Kind::Nil;
    long long integer = 0;
    std::string text;  // Text (strings and status replies)
    std::vector<RedisReply> items;

    bool nil() const { return kind == Kind::Nil; }
};

using RedisCommand = std::vector<std::string>;

class RedisLink {
public:
    RedisLink(RedisUrl url, Clock& clock, Duration timeout = std::chrono::milliseconds(200));
    ~RedisLink();
    RedisLink(const RedisLink&) = delete;
    RedisLink& operator=(const RedisLink&) = delete;

    // Connects now, waiting at most `timeout` (the command timeout when
    // zero); the error names the address (never the password).
    Status connect(Duration timeout = Duration::zero());
    Result<RedisReply> run(const RedisCommand& command);
    // Sends all, then reads all replies: one round trip.
    Result<std::vector<RedisReply>> pipeline(const std::vector<RedisCommand>& commands);
    const RedisUrl& url() const { return url_; }

private:
    Status ready();
    Status lost(std::string why);

    RedisUrl url_;
    Clock& clock_;
    Duration timeout_;
    redisContext* ctx_ = nullptr;
    bool down_ = false;  // lost and logged; tried again at retryAt_
    TimePoint retryAt_{};
    Duration pause_{};
};

// Deletes `key` when it still holds `value`: another node may have taken it.
RedisCommand deleteIfHolds(const std::string& key, const std::string& value);

// Opens a connection with AUTH and SELECT done; used by the link and the
// subscriber.
Result<redisContext*> redisOpen(const RedisUrl& url, Duration connectTimeout, Duration commandTimeout);
void redisClose(redisContext* ctx);
// A reply read by hiredis, converted; an error reply becomes an error.
Result<RedisReply> redisConvert(void* reply);

}  // namespace orlo::server
