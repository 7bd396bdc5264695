// Messages between the nodes of one installation: each node listens on a
// channel of its own and on one for all. A single server has no other
// nodes: LocalBus delivers nothing.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orlo::server {

// The longest message a node sends or takes: a session description of
// 64 KiB, escaped, fits with room to spare.
inline constexpr std::size_t maxNodeMessage = 256 * 1024;

// A node id: 1 to 64 characters of [0-9A-Za-z_-].
bool validNodeId(std::string_view id);

class NodeBus {
public:
    virtual ~NodeBus() = default;
    // False when no node took it: that node is gone.
    virtual bool send(const std::string& node, const std::string& message) = 0;
    virtual void broadcast(const std::string& message) = 0;
    // Tells the others this node is alive; renewed well within its expiry.
    virtual void heartbeat() = 0;
    // This node stops: it counts as gone at once.
    virtual void leave() = 0;
    // Nodes other than this one that are alive; none when that cannot be
    // known now (Redis is away).
    virtual std::optional<std::vector<std::string>> otherLiveNodes() = 0;
};

class LocalBus final : public NodeBus {
public:
    bool send(const std::string&, const std::string&) override { return false; }
    void broadcast(const std::string&) override {}
    void heartbeat() override {}
    void leave() override {}
    std::optional<std::vector<std::string>> otherLiveNodes() override { return std::vector<std::string>(); }
};

}  // namespace orlo::server
