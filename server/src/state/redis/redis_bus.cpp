#include "state/redis/redis_bus.hpp"

#include <hiredis/hiredis.h>
#include <poll.h>

#include "base/log.hpp"
#include "state/node_bus.hpp"
#include "state/node_seal.hpp"
#include "state/redis/redis_fields.hpp"

namespace orlo::server {
namespace {

std::string channelOf(const std::string& node) { return "orlo:bus:" + node; }
constexpr const char* allChannel = "orlo:bus:all";
constexpr const char* liveNodesKey = "orlo:nodes";
// A handful of nodes; the bound keeps a strange Redis from flooding us.
constexpr int maxNodes = 1000;

}  // namespace

RedisBus::RedisBus(RedisLink& redis, Clock& clock, std::string node, Duration ttl, std::string secret)
    : redis_(redis), clock_(clock), node_(std::move(node)), ttlMs_(millis(ttl)), secret_(std::move(secret)) {}

RedisBus::~RedisBus() { stop(); }

void RedisBus::listen(Deliver deliver) {
    deliver_ = std::move(deliver);
    thread_ = std::thread([this] { run(); });
}

void RedisBus::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool RedisBus::pause(Duration d) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, d, [this] { return stopping_; });
}

void RedisBus::run() {
    const RedisUrl& url = redis_.url();
    Duration wait = std::chrono::milliseconds(100);
    bool lostLogged = false;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        auto opened = redisOpen(url, std::chrono::seconds(1), std::chrono::seconds(1));
        if (!opened) {
            if (!lostLogged) logf("Knoten-Nachrichten: %v – neuer Versuch läuft", opened.error());
            lostLogged = true;
            if (!pause(wait)) return;
            wait = std::min<Duration>(wait * 2, std::chrono::seconds(5));
            continue;
        }
        redisContext* ctx = *opened;
        const std::string own = channelOf(node_);
        const char* argv[] = {"SUBSCRIBE", own.c_str(), allChannel};
        redisAppendCommandArgv(ctx, 3, argv, nullptr);
        int done = 0;
        while (!done && redisBufferWrite(ctx, &done) == REDIS_OK) {
        }
        if (lostLogged) logf("Knoten-Nachrichten: Redis %s wieder erreichbar", url.text());
        lostLogged = false;
        wait = std::chrono::milliseconds(100);
        bool broken = ctx->err != 0;
        while (!broken) {
            {
                std::lock_guard lock(mutex_);
                if (stopping_) break;
            }
            pollfd p{ctx->fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, 200);
            if (ready < 0 && errno != EINTR) broken = true;
            if (ready <= 0) continue;
            if (redisBufferRead(ctx) != REDIS_OK) {
                broken = true;
                break;
            }
            void* raw = nullptr;
            while (redisGetReplyFromReader(ctx, &raw) == REDIS_OK && raw) {
                auto* r = static_cast<redisReply*>(raw);
                // ["message", channel, payload]; subscription confirmations are
                // arrays too.
                if (r->type == REDIS_REPLY_ARRAY && r->elements == 3 && r->element[0]->type == REDIS_REPLY_STRING &&
                    std::string_view(r->element[0]->str, r->element[0]->len) == "message" &&
                    r->element[1]->type == REDIS_REPLY_STRING && r->element[2]->type == REDIS_REPLY_STRING &&
                    static_cast<std::size_t>(r->element[2]->len) <= maxNodeMessage) {
                    auto text = openNodeMessage(secret_, std::string_view(r->element[1]->str, r->element[1]->len),
                                                wallMillis(clock_),
                                                std::string_view(r->element[2]->str, r->element[2]->len));
                    deliver_(text ? Result<std::string>(std::string(*text)) : fail(text.error()));
                }
                freeReplyObject(raw);
                raw = nullptr;
            }
            if (ctx->err) broken = true;
        }
        redisClose(ctx);
        if (broken) {
            logf("Knoten-Nachrichten: Verbindung zu Redis %s verloren – neuer Versuch läuft", url.text());
            lostLogged = true;
            if (!pause(wait)) return;
        }
    }
}

bool RedisBus::send(const std::string& node, const std::string& message) {
    const std::string channel = channelOf(node);
    auto got = redis_.run({"PUBLISH", channel, sealNodeMessage(secret_, channel, wallMillis(clock_), message)});
    return got && got->integer > 0;
}

void RedisBus::broadcast(const std::string& message) {
    (void)redis_.run({"PUBLISH", allChannel, sealNodeMessage(secret_, allChannel, wallMillis(clock_), message)});
}

void RedisBus::heartbeat() {
    // Nodes that stopped without leaving are swept out by whoever beats next.
    const std::int64_t now = wallMillis(clock_);
    (void)redis_.pipeline({{"ZADD", liveNodesKey, std::to_string(now + ttlMs_), node_},
                           {"ZREMRANGEBYSCORE", liveNodesKey, "-inf", std::to_string(now)}});
}

void RedisBus::leave() { (void)redis_.run({"ZREM", liveNodesKey, node_}); }

std::optional<std::vector<std::string>> RedisBus::otherLiveNodes() {
    // Scores above now (exclusive): heartbeats that have not run out.
    std::string after = "(";
    after += std::to_string(wallMillis(clock_));
    auto got = redis_.run({"ZRANGEBYSCORE", liveNodesKey, after, "+inf", "LIMIT", "0", std::to_string(maxNodes)});
    if (!got || got->kind != RedisReply::Kind::Array) return std::nullopt;
    std::vector<std::string> out;
    for (const RedisReply& item : got->items) {
        if (item.text != node_ && validNodeId(item.text)) out.push_back(item.text);
    }
    return out;
}

}  // namespace orlo::server
