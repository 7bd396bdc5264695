#include "redis_instance.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "base/format.hpp"
#include "state/redis/redis_link.hpp"

extern char** environ;

namespace orlo::server::test {
namespace {

constexpr const char* redisServer = "/usr/bin/redis-server";
constexpr const char* setpriv = "/usr/bin/setpriv";

// A loopback port free a moment ago.
std::uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    ::close(fd);
    return port;
}

}  // namespace

Result<std::unique_ptr<RedisInstance>> RedisInstance::start(std::string& missing, const std::string& password,
                                                            const RedisTlsFiles* tls) {
    if (::access(redisServer, X_OK) != 0) {
        missing = "redis-server ist nicht installiert (apt-get install redis-server)";
        return std::unique_ptr<RedisInstance>();
    }
    std::unique_ptr<RedisInstance> r(new RedisInstance);
    r->url_.host = "127.0.0.1";
    r->url_.password = password;
    if (tls) {
        r->tls_ = *tls;
        r->url_.tls = true;
        r->url_.caFile = tls->ca;
    }
    // Another process may take the port between our look and Redis's bind.
    Status st;
    for (int attempt = 0; attempt < 5; ++attempt) {
        r->url_.port = freePort();
        st = r->launch();
        if (st) return r;
    }
    return fail(st.error());
}

Status RedisInstance::launch() {
    const std::string log = (dir_.path() / "redis.log").string();
    std::vector<std::string> argv = {setpriv, "--pdeathsig", "KILL", "--", redisServer, "--bind", "127.0.0.1",
                                     "--save", "", "--appendonly", "no", "--dir", dir_.path().string(),
                                     "--logfile", log};
    if (url_.tls) {
        argv.insert(argv.end(), {"--port", "0", "--tls-port", std::to_string(url_.port), "--tls-cert-file", tls_.cert,
                                 "--tls-key-file", tls_.key, "--tls-ca-cert-file", tls_.ca, "--tls-auth-clients", "no"});
    } else {
        argv.insert(argv.end(), {"--port", std::to_string(url_.port)});
    }
    if (!url_.password.empty()) argv.insert(argv.end(), {"--requirepass", url_.password});
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (::posix_spawn(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) {
        pid_ = -1;
        return fail("redis-server starten");
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            std::ifstream in(log);
            return fail("redis-server endete: " + std::string(std::istreambuf_iterator<char>(in), {}));
        }
        if (auto ctx = redisOpen(url_, std::chrono::milliseconds(200), std::chrono::milliseconds(200))) {
            redisClose(*ctx);
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill();
    return fail("redis-server antwortet nicht");
}

void RedisInstance::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

void RedisInstance::pause() {
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void RedisInstance::resume() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
}

Status RedisInstance::restart() {
    kill();
    return launch();
}

RedisInstance::~RedisInstance() { kill(); }

}  // namespace orlo::server::test
