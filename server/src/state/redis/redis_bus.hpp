// The node bus on Redis pub/sub: "orlo:bus:<node>" per node and
// "orlo:bus:all". Sending goes over the I/O thread's connection; receiving
// has a connection and a thread of its own, which hands each message (at
// most maxNodeMessage bytes; longer ones are dropped) to `deliver`. When
// Redis goes away the thread reconnects with a growing pause; what was sent
// meanwhile is lost, as the nodes' state is renewed every few seconds anyway.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "base/clock.hpp"
#include "state/node_bus.hpp"
#include "state/redis/redis_link.hpp"

namespace orlo::server {

class RedisBus final : public NodeBus {
public:
    using Deliver = std::function<void(std::string)>;

    // `ttl`: how long a node counts as alive after its last heartbeat.
    RedisBus(RedisLink& redis, std::string node, Duration ttl);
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
    std::string node_;
    std::string ttlMs_;
    Deliver deliver_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace orlo::server
