#include "state/redis/redis_bus.hpp"

#include <hiredis/hiredis.h>
#include <poll.h>

#include "base/log.hpp"
#include "state/node_bus.hpp"
#include "state/redis/redis_fields.hpp"

namespace orlo::server {
namespace {

std::string channelOf(const std::string& node) { return "orlo:bus:" + node; }
constexpr const char* allChannel = "orlo:bus:all";
std::string aliveKey(const std::string& node) { return "orlo:node:" + node; }

}  // namespace

RedisBus::RedisBus(RedisLink& redis, std::string node, Duration ttl)
    : redis_(redis),
      node_(std::move(node)),
      ttlMs_(std::to_string(millis(ttl))) {}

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
                    r->element[2]->type == REDIS_REPLY_STRING &&
                    static_cast<std::size_t>(r->element[2]->len) <= maxNodeMessage) {
                    deliver_(std::string(r->element[2]->str, r->element[2]->len));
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
    auto got = redis_.run({"PUBLISH", channelOf(node), message});
    return got && got->integer > 0;
}

void RedisBus::broadcast(const std::string& message) { (void)redis_.run({"PUBLISH", allChannel, message}); }

void RedisBus::heartbeat() { (void)redis_.run({"SET", aliveKey(node_), "1", "PX", ttlMs_}); }

void RedisBus::leave() { (void)redis_.run({"DEL", aliveKey(node_)}); }

std::optional<std::vector<std::string>> RedisBus::otherLiveNodes() {
    std::vector<std::string> out;
    std::string cursor = "0";
    // A handful of nodes; the bound keeps a strange Redis from keeping us here.
    for (int round = 0; round < 1000; ++round) {
        auto got = redis_.run({"SCAN", cursor, "MATCH", "orlo:node:*", "COUNT", "100"});
        if (!got || got->items.size() != 2) return std::nullopt;
        for (const RedisReply& k : got->items[1].items) {
            const std::string node = k.text.substr(std::string("orlo:node:").size());
            if (node != node_ && out.size() < 1000) out.push_back(node);
        }
        cursor = got->items[0].text;
        if (cursor == "0") return out;
    }
    return std::nullopt;
}

}  // namespace orlo::server
