// A Redis server of a test's own, from Debian's redis-server: a loopback
// port the system picked, no persistence, its folder a temporary one. It is
// started with posix_spawn through setpriv, so that it dies with the test
// process, and is stopped by its PID.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "config/redis_url.hpp"
#include "support/temp_dir.hpp"

namespace orlo::server::test {

// Certificate, key and CA files (PEM) for a Redis that speaks TLS only.
struct RedisTlsFiles {
    std::string cert;
    std::string key;
    std::string ca;
};

class RedisInstance {
public:
    // Null when redis-server is not installed, with the reason in `missing`.
    static Result<std::unique_ptr<RedisInstance>> start(std::string& missing, const std::string& password = {},
                                                        const RedisTlsFiles* tls = nullptr);
    ~RedisInstance();
    RedisInstance(const RedisInstance&) = delete;
    RedisInstance& operator=(const RedisInstance&) = delete;

    const RedisUrl& url() const { return url_; }
    // Kills it (SIGKILL), as a crash or a lost network would.
    void kill();
    // Starts it again on the same port, empty.
    Status restart();
    // Stops and resumes it (SIGSTOP, SIGCONT): a stall that keeps its data.
    void pause();
    void resume();

private:
    RedisInstance() = default;
    Status launch();

    orlo::test::TempDir dir_;
    RedisUrl url_;
    RedisTlsFiles tls_;
    pid_t pid_ = -1;
};

}  // namespace orlo::server::test
