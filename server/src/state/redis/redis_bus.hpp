// The node bus on Redis pub/sub: "orlo:bus:<node>" per node and
// "orlo:bus:all". Sending goes over the I/O thread's connection; receiving
// has a connection and a thread of its own, which hands each message (at
// most maxNodeMessage bytes; longer ones are dropped) to `deliver`. When
// Redis goes away the thread reconnects with a growing pause; what was sent
// meanwhile is lost, as the nodes' state is renewed every few seconds anyway.
// Every message is sealed with the nodes' shared secret (node_seal.hpp);
// one that fails the check is handed over as an error.
// Live nodes are one sorted set, "orlo:nodes", scored by the time each
// node's heartbeat runs out.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "state/node_bus.hpp"
#include "state/redis/redis_link.hpp"

namespace orlo::server {

class RedisBus final : public NodeBus {
public:
    // The message's text, or why it was refused.
    using Deliver = std::function<void(Result<std::string>)>;

    // `ttl`: how long a node counts as alive after its last heartbeat.
    // `secret`: what the nodes seal their messages with.
    RedisBus(RedisLink& redis, Clock& clock, std::string node, Duration ttl, std::string secret);
    ~RedisBus() override;

    // Starts listening; `deliver` runs on the listening thread.
    void listen(Deliver deliver);
    // Stops listening and joins the thread.
    void stop();

    bool send(const std::string& node, const std::string& message) override;
    void broadcast(const std::string& message) override;
    void heartbeat() override;
    void leave() override;
    std::optional<std::vector<std::string>> otherLiveNodes() override;

private:
    void run();
    // Waits `d` unless stopped first; false when stopped.
    bool pause(Duration d);

    RedisLink& redis_;
    Clock& clock_;
    std::string node_;
    std::int64_t ttlMs_;
    std::string secret_;
    Deliver deliver_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace orlo::server
