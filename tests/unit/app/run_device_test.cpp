// The device test against a scripted server on loopback: enrolment with a
// token, the stored enrolment, the exit codes, and the new address the server
// announces.
#include "app/run_device.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <mutex>

#include "agent/link/config.hpp"
#include "base/log.hpp"
#include "base/path_utf8.hpp"
#include "protocol/msg.hpp"
#include "support/recording_ui.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/ws_test_server.hpp"

namespace orlo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        dataEnv.emplace("ORLO_AGENT_DATA", utf8Path(data));
        parts.makeUI = [this](std::function<void()> q) -> Result<QuickModeUI> {
            std::lock_guard lock(mu);
            quit = std::move(q);
            return QuickModeUI{ui, nullptr};
        };
        parts.newDesktop = []() -> Result<std::shared_ptr<Desktop>> { return fail(std::string("kein Desktop")); };
    }

    std::future<int> start() {
        return std::async(std::launch::async, [this] { return runDeviceTestWith(parts); });
    }
    void interrupt() {
        std::function<void()> q;
        {
            std::lock_guard lock(mu);
            q = quit;
        }
        ASSERT_TRUE(q) << "keine Oberfläche gemacht";
        q();
    }
    static Msg reply(std::string_view type) {
        Msg m;
        m.Type = std::string(type);
        return m;
    }
    std::string address() const { return "http://127.0.0.1:" + std::to_string(server.port()); }
    // The next connection to the server and the first message on it.
    std::pair<std::shared_ptr<test::WsTestPeer>, std::optional<Msg>> nextConnection() {
        auto peer = server.accept(10s);
        if (!peer) return {nullptr, std::nullopt};
        return {peer, next(*peer)};
    }
    static std::optional<Msg> next(test::WsTestPeer& peer) {
        auto text = peer.nextMessage(10s);
        if (!text) return std::nullopt;
        auto msg = decodeMsg(*text);
        if (!msg) return std::nullopt;
        return *msg;
    }

    test::WsTestServer server;
    const test::ScopedEnv noProgramData{"ProgramData", std::nullopt};
    std::optional<test::ScopedEnv> dataEnv;
    test::TempDir dir;
    // Made by the agent.
    const fs::path data = dir.path() / "data";
    std::shared_ptr<test::RecordingUI> ui = std::make_shared<test::RecordingUI>();
    std::mutex mu;
    std::function<void()> quit;
    DeviceTestParts parts;
};

TEST_F(DeviceTest, WithoutEnrolmentAndTokenEndsWith2) {
    LogCapture log;
    parts.server = "http://127.0.0.1:1";
    EXPECT_EQ(runDeviceTestWith(parts), 2);
    EXPECT_TRUE(log.contains("Keine Registrierung vorhanden – bitte --token angeben"));
}

TEST_F(DeviceTest, UnreachableServerForEnrolmentEndsWith1) {
    LogCapture log;
    parts.server = "http://127.0.0.1:1";
    parts.token = "ABCDEFGH";
    EXPECT_EQ(runDeviceTestWith(parts), 1);
    EXPECT_TRUE(log.contains("Server nicht erreichbar: "));
    EXPECT_FALSE(fs::exists(data / "device.json"));
}

TEST_F(DeviceTest, RefusedTokenEndsWith1) {
    LogCapture log;
    parts.server = address();
    parts.token = "ABCDEFGH";
    auto result = start();
    auto [peer, request] = nextConnection();
    ASSERT_TRUE(request);
    Msg refused = reply(msgtype::ServerError);
    refused.Error = "Token ungültig";
    peer->sendText(encodeMsg(refused));
    EXPECT_EQ(result.get(), 1);
    EXPECT_TRUE(log.contains("Token ungültig"));
}

TEST_F(DeviceTest, TokenEnrolsSavesConnectsAsTheDeviceAndAnInterruptEndsWith0) {
    LogCapture log;
    parts.server = address();
    parts.token = "ABCDEFGH";
    auto result = start();

    auto [enrolling, request] = nextConnection();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->Type, msgtype::Enroll);
    EXPECT_EQ(request->Token, "ABCDEFGH");
    Msg enrolled = reply(msgtype::Enrolled);
    enrolled.Device = "dev-7";
    enrolled.Secret = "geheim";
    enrolling->sendText(encodeMsg(enrolled));

    auto [link, hello] = nextConnection();
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->Type, msgtype::HelloDevice);
    EXPECT_EQ(hello->Device, "dev-7");
    EXPECT_EQ(hello->Secret, "geheim");
    EXPECT_TRUE(log.contains("Registriert als dev-7"));
    const LoadedConfig saved = LoadConfig();
    ASSERT_TRUE(saved.config);
    EXPECT_EQ(*saved.config, (DeviceConfig{parts.server, "dev-7", "geheim"}));

    interrupt();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(result.get(), 0);
}

TEST_F(DeviceTest, StoredEnrolmentUsesItsOwnServerAndKeepsTheAnnouncedOne) {
    ASSERT_TRUE(SaveConfig(DeviceConfig{address(), "dev-1", "s1"}));
    parts.server = "http://127.0.0.1:1";  // --server, not used
    auto result = start();

    auto [link, hello] = nextConnection();
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->Device, "dev-1");
    Msg ok = reply(msgtype::HelloOK);
    ok.Device = "dev-1";
    ok.Server = "https://neu.example";
    link->sendText(encodeMsg(ok));
    EXPECT_TRUE(ui->waitForStatus("Verbunden mit dem Fernwartungsserver.", 10s));

    interrupt();
    EXPECT_EQ(result.get(), 0);
    EXPECT_EQ(LoadConfig().config->Server, "https://neu.example");
}

TEST_F(DeviceTest, UnknownDeviceEndsWith1) {
    LogCapture log;
    ASSERT_TRUE(SaveConfig(DeviceConfig{address(), "weg", "x"}));
    auto result = start();
    auto [link, hello] = nextConnection();
    ASSERT_TRUE(hello);
    Msg unknown = reply(msgtype::ServerError);
    unknown.Error = "unbekanntes Gerät";
    link->sendText(encodeMsg(unknown));
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(result.get(), 1);
    EXPECT_TRUE(log.contains("Gerät auf dem Server unbekannt"));
}

}  // namespace
}  // namespace orlo
