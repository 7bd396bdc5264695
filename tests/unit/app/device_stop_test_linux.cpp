// The program in device mode stopped by a signal, as the service manager
// stops the always-on device (SIGTERM) and a user at the terminal does
// (SIGINT): against a scripted server on loopback it ends its running
// session there, logs why, and exits with 0.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "agent/link/config.hpp"
#include "base/path_utf8.hpp"
#include "protocol/msg.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/ws_test_server.hpp"

extern char** environ;

namespace orlo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The exit code of `pid` (128 + the signal if one ended it), or -1 when it
// is still running after `limit`; then it is killed.
int waitExit(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(20ms);
    }
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// The next message of `type` on the connection, skipping others ("peers"
// and the like); none after the limit.
std::optional<Msg> nextOf(test::WsTestPeer& peer, std::string_view type) {
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto text = peer.nextMessage(1s);
        if (!text) continue;
        auto msg = decodeMsg(*text);
        if (msg && msg->Type == type) return *msg;
    }
    return std::nullopt;
}

struct stopCase {
    int signal;
    const char* name;
};

class DeviceStop : public ::testing::TestWithParam<stopCase> {};

TEST_P(DeviceStop, EndsTheSessionAtTheServerLogsAndExitsWith0) {
    const test::TempDir dir;
    const fs::path data = dir.path() / "data";
    test::WsTestServer server;
    {
        const test::ScopedEnv dataEnv("ORLO_AGENT_DATA", utf8Path(data));
        ASSERT_TRUE(SaveConfig(DeviceConfig{"http://127.0.0.1:" + std::to_string(server.port()), "dev-9", "s9"}));
    }

    // The program with the data folder, the synthetic desktop and its log
    // (standard error) in a file; no terminal on its standard input.
    const std::string logFile = utf8Path(data / "device.log");
    std::vector<std::string> env = {"ORLO_AGENT_DATA=" + utf8Path(data), "ORLO_DESKTOP=synthetic", "ORLO_RTC_LOOPBACK=1"};
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view kv = *e;
        if (!kv.starts_with("ORLO_AGENT_DATA=") && !kv.starts_with("ORLO_DESKTOP=")) env.emplace_back(kv);
    }
    std::vector<char*> envp;
    for (auto& kv : env) envp.push_back(kv.data());
    envp.push_back(nullptr);
    std::string exe = ORLO_AGENT_EXE, mode = "--device";
    char* argv[] = {exe.data(), mode.data(), nullptr};
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &files, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&files);

    auto peer = server.accept(30s);
    ASSERT_TRUE(peer) << readFile(logFile);
    auto hello = nextOf(*peer, msgtype::HelloDevice);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->Device, "dev-9");
    Msg ok;
    ok.Type = msgtype::HelloOK;
    ok.Device = "dev-9";
    peer->sendText(encodeMsg(ok));
    Msg request;
    request.Type = msgtype::SessionRequest;
    request.Session = "sitzung-1";
    request.Tech = "Anna";
    peer->sendText(encodeMsg(request));
    auto accepted = nextOf(*peer, msgtype::SessionAccept);
    ASSERT_TRUE(accepted) << readFile(logFile);
    EXPECT_EQ(accepted->Session, "sitzung-1");

    ASSERT_EQ(kill(pid, GetParam().signal), 0);
    auto ended = nextOf(*peer, msgtype::SessionEnd);
    EXPECT_TRUE(ended && ended->Session == "sitzung-1");
    EXPECT_TRUE(peer->waitEnded(15s));
    EXPECT_EQ(waitExit(pid, 30s), 0);

    const std::string log = readFile(logFile);
    EXPECT_NE(log.find("Beenden angefordert, offene Sitzungen: 1"), std::string::npos) << log;
    EXPECT_NE(log.find("Sitzung mit Anna beendet: Gerät beendet"), std::string::npos) << log;
    EXPECT_NE(log.find("Gerätetest beendet"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Signals, DeviceStop,
                         ::testing::Values(stopCase{SIGTERM, "SIGTERM"}, stopCase{SIGINT, "SIGINT"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orlo
