// Support codes kept in Redis, so that a code is unique across all nodes
// and a console on any node finds the agent that holds it. Each code is one
// key, set only when free (atomically, by a script) and ending with its
// validity. The node also remembers its own codes, so that while Redis is
// away its consoles still reach its own agents.
#pragma once

#include <map>

#include "state/codes.hpp"
#include "state/redis/redis_link.hpp"

namespace orlo::server {

class RedisCodes final : public CodeStore {
public:
    RedisCodes(RedisLink& redis, Clock& clock, Duration validity, std::string node, CodeGenerator generate = {});

    Result<Code> issue(std::uint64_t owner, std::string details = {}) override;
    std::optional<CodeHolder> holder(std::string_view code) override;
    void release(std::uint64_t owner) override;

private:
    struct Own {
        std::uint64_t owner;
        std::string value;  // as stored
        std::int64_t untilMs;
        std::string details;
    };

    RedisLink& redis_;
    Clock& clock_;
    Duration validity_;
    std::string node_;
    CodeGenerator generate_;
    std::map<std::uint64_t, std::string> codeOf_;   // owner → code
    std::map<std::string, Own, std::less<>> own_;  // this node's codes
};

}  // namespace orlo::server
