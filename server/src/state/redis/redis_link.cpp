#include "state/redis/redis_link.hpp"

#include <hiredis/hiredis.h>

#include <algorithm>

#include "base/format.hpp"
#include "base/log.hpp"
#include "state/redis/redis_tls.hpp"

namespace orlo::server {
namespace {

// Nothing we store comes near these; more means something else answers.
constexpr std::size_t maxReplyText = 1 << 20;
constexpr std::size_t maxReplyItems = 1 << 17;
constexpr Duration firstPause = std::chrono::milliseconds(100);
constexpr Duration longestPause = std::chrono::seconds(5);

timeval toTimeval(Duration d) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    return timeval{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
}

Result<RedisReply> convert(const redisReply* r, int depth) {
    if (!r) return fail("keine Antwort");
    RedisReply out;
    switch (r->type) {
        case REDIS_REPLY_NIL:
            return out;
        case REDIS_REPLY_INTEGER:
            out.kind = RedisReply::Kind::Integer;
            out.integer = r->integer;
            return out;
        case REDIS_REPLY_STRING:
        case REDIS_REPLY_STATUS:
            if (static_cast<std::size_t>(r->len) > maxReplyText) return fail("Antwort zu lang");
            out.kind = RedisReply::Kind::Text;
            out.text.assign(r->str, static_cast<std::size_t>(r->len));
            return out;
        case REDIS_REPLY_ERROR:
            return fail(std::string(r->str, std::min<std::size_t>(static_cast<std::size_t>(r->len), 200)));
        case REDIS_REPLY_ARRAY:
            if (depth > 2 || r->elements > maxReplyItems) return fail("Antwort zu groß");
            out.kind = RedisReply::Kind::Array;
            out.items.reserve(r->elements);
            for (std::size_t i = 0; i < r->elements; ++i) {
                auto item = convert(r->element[i], depth + 1);
                if (!item) return item;
                out.items.push_back(std::move(*item));
            }
            return out;
        default:
            return fail("unbekannte Antwort");
    }
}

// A command's arguments as hiredis takes them; valid while `command` is.
struct Args {
    explicit Args(const RedisCommand& command) {
        for (const std::string& a : command) {
            argv.push_back(a.data());
            lens.push_back(a.size());
        }
    }
    int count() const { return static_cast<int>(argv.size()); }
    std::vector<const char*> argv;
    std::vector<std::size_t> lens;
};

Result<RedisReply> call(redisContext* ctx, const RedisCommand& command) {
    Args args(command);
    auto* reply = static_cast<redisReply*>(redisCommandArgv(ctx, args.count(), args.argv.data(), args.lens.data()));
    if (!reply) return fail(ctx->errstr[0] ? ctx->errstr : "Verbindung verloren");
    auto out = convert(reply, 0);
    freeReplyObject(reply);
    return out;
}

constexpr const char* deleteScript = R"lua(
if redis.call('GET', KEYS[1]) == ARGV[1] then return redis.call('DEL', KEYS[1]) end
return 0
)lua";

}  // namespace

RedisCommand deleteIfHolds(const std::string& key, const std::string& value) {
    return {"EVAL", deleteScript, "1", key, value};
}

Result<RedisReply> redisConvert(void* reply) { return convert(static_cast<redisReply*>(reply), 0); }

void redisClose(redisContext* ctx) {
    if (ctx) redisFree(ctx);
}

Result<redisContext*> redisOpen(const RedisUrl& url, Duration connectTimeout, Duration commandTimeout) {
    const std::string where = format("Redis %s:%d", url.host, url.port);
    redisContext* ctx = nullptr;
    if (url.tls) {
        auto fd = openRedisTls(url, connectTimeout);
        if (!fd) return fail(format("%s: %v", where, fd.error()));
        ctx = redisConnectFd(*fd);
    } else {
        ctx = redisConnectWithTimeout(url.host.c_str(), url.port, toTimeval(connectTimeout));
    }
    if (!ctx) return fail(where + ": kein Speicher");
    if (ctx->err) {
        const std::string why = ctx->errstr;
        redisFree(ctx);
        return fail(format("%s: %s", where, why));
    }
    redisSetTimeout(ctx, toTimeval(commandTimeout));
    // Over TLS hiredis holds a local socket; the tunnel's own TCP socket
    // keeps alive (and TCP options fail on the local one).
    if (!url.tls) redisEnableKeepAlive(ctx);
    Status st;
    if (!url.password.empty()) {
        const RedisCommand auth = url.user.empty() ? RedisCommand{"AUTH", url.password}
                                                   : RedisCommand{"AUTH", url.user, url.password};
        if (auto r = call(ctx, auth); !r) st = fail(format("%s: Anmeldung: %v", where, r.error()));
    }
    if (st && url.database != 0) {
        if (auto r = call(ctx, {"SELECT", std::to_string(url.database)}); !r) {
            st = fail(format("%s: Datenbank %d: %v", where, url.database, r.error()));
        }
    }
    if (st) {
        if (auto r = call(ctx, {"PING"}); !r) st = fail(format("%s: %v", where, r.error()));
    }
    if (!st) {
        redisFree(ctx);
        return fail(st.error());
    }
    return ctx;
}

RedisLink::RedisLink(RedisUrl url, Clock& clock, Duration timeout)
    : url_(std::move(url)), clock_(clock), timeout_(timeout) {}

RedisLink::~RedisLink() { redisClose(ctx_); }

Status RedisLink::connect(Duration timeout) {
    redisClose(ctx_);
    ctx_ = nullptr;
    auto ctx = redisOpen(url_, timeout == Duration::zero() ? timeout_ : timeout, timeout_);
    if (!ctx) return fail(ctx.error());
    ctx_ = *ctx;
    return {};
}

Status RedisLink::ready() {
    if (ctx_) return {};
    if (down_ && clock_.now() < retryAt_) return fail("Redis nicht erreichbar");
    if (auto st = connect(); !st) return lost(st.error().message());
    if (down_) logf("Redis %s wieder erreichbar", url_.text());
    down_ = false;
    pause_ = Duration::zero();
    return {};
}

Status RedisLink::lost(std::string why) {
    redisClose(ctx_);
    ctx_ = nullptr;
    if (!down_) logf("Redis %s nicht erreichbar (%s): Verbindungen dieses Knotens gehen weiter, neuer Versuch läuft",
                     url_.text(), why);
    down_ = true;
    pause_ = pause_ == Duration::zero() ? firstPause : std::min(pause_ * 2, longestPause);
    retryAt_ = clock_.now() + pause_;
    return fail("Redis: " + why);
}

Result<RedisReply> RedisLink::run(const RedisCommand& command) {
    auto replies = pipeline({command});
    if (!replies) return fail(replies.error());
    return std::move(replies->front());
}

Result<std::vector<RedisReply>> RedisLink::pipeline(const std::vector<RedisCommand>& commands) {
    if (auto st = ready(); !st) return fail(st.error());
    for (const RedisCommand& command : commands) {
        Args args(command);
        if (redisAppendCommandArgv(ctx_, args.count(), args.argv.data(), args.lens.data()) != REDIS_OK) {
            return fail(lost(ctx_->errstr).error());
        }
    }
    std::vector<RedisReply> out;
    Status firstError;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        void* reply = nullptr;
        if (redisGetReply(ctx_, &reply) != REDIS_OK || !reply) {
            return fail(lost(ctx_->errstr[0] ? ctx_->errstr : "Verbindung verloren").error());
        }
        auto converted = convert(static_cast<redisReply*>(reply), 0);
        freeReplyObject(reply);
        // An error reply ends nothing: the other replies are still to be read.
        if (!converted && firstError) firstError = fail(converted.error());
        out.push_back(converted ? std::move(*converted) : RedisReply{});
    }
    if (!firstError) return fail(firstError.error());
    return out;
}

}  // namespace orlo::server
