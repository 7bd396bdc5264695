#include "stalling_relay.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace orlo::server::test {

StallingRelay::StallingRelay(std::string unixSocket) : target_(std::move(unixSocket)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(listener_, 16) == 0 &&
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port_ = ntohs(addr.sin_port);
    }
    thread_ = std::thread([this] { run(); });
}

StallingRelay::~StallingRelay() {
    stopping_ = true;
    thread_.join();
    ::close(listener_);
}

void StallingRelay::run() {
    struct Pair {
        int client;
        int server;
        bool done = false;
    };
    std::vector<Pair> pairs;
    char buf[16384];
    while (!stopping_) {
        std::vector<pollfd> fds{{listener_, POLLIN, 0}};
        if (!stalled_) {
            for (const Pair& p : pairs) {
                fds.push_back({p.client, POLLIN, 0});
                fds.push_back({p.server, POLLIN, 0});
            }
        }
        if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
        if (fds[0].revents && !stalled_) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::strncpy(addr.sun_path, target_.c_str(), sizeof addr.sun_path - 1);
            if (client >= 0 && ::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
                pairs.push_back({client, server, false});
            } else {
                ::close(client);
                ::close(server);
            }
        }
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            Pair& p = pairs[(i - 1) / 2];
            const int from = fds[i].fd;
            const int to = from == p.client ? p.server : p.client;
            const ssize_t n = ::recv(from, buf, sizeof buf, 0);
            if (n <= 0 || ::send(to, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) p.done = true;
        }
        std::erase_if(pairs, [](const Pair& p) {
            if (!p.done) return false;
            ::close(p.client);
            ::close(p.server);
            return true;
        });
    }
    for (const Pair& p : pairs) {
        ::close(p.client);
        ::close(p.server);
    }
}

}  // namespace orlo::server::test
