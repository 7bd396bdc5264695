// The real server program as a process of its own, to be killed with
// SIGKILL as a crash would. It is started with posix_spawn, not fork: a copy
// of this multi-threaded test process could hang on a lock one of its
// vanished threads held.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace orlo::server::test {

class ServerProcess {
public:
    // `args` follow the program's name; the output goes to `log`.
    ServerProcess(const std::vector<std::string>& args, std::filesystem::path log) : log_(std::move(log)) {
        std::vector<std::string> argv = {ORLO_SERVER_EXE};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> raw;
        for (std::string& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        posix_spawn_file_actions_t files;
        ::posix_spawn_file_actions_init(&files);
        ::posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
        if (::posix_spawn(&pid_, raw[0], &files, nullptr, raw.data(), environ) != 0) pid_ = -1;
        ::posix_spawn_file_actions_destroy(&files);
        if (pid_ > 0) port_ = awaitPort();
    }
    ~ServerProcess() { kill(); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // 0 when it did not start listening.
    std::uint16_t port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string log() const {
        std::ifstream in(log_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    // The port from the server's "lauscht auf" line; 0 when it ends or stays
    // silent.
    std::uint16_t awaitPort() {
        using namespace std::chrono;
        static const std::regex listening(R"(lauscht auf http://127\.0\.0\.1:(\d+))");
        for (auto until = steady_clock::now() + 30s; steady_clock::now() < until;) {
            std::smatch m;
            const std::string text = log();
            if (std::regex_search(text, m, listening)) return static_cast<std::uint16_t>(std::stoi(m[1]));
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return 0;
            }
            std::this_thread::sleep_for(20ms);
        }
        return 0;
    }

    std::filesystem::path log_;
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace orlo::server::test
