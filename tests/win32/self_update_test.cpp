// The installed service replaces itself under Wine. The service "OrloRemote"
// runs a copy of update_service_host.exe as its program E: the program's own
// service body and update check, believing it is build "0000000-0". The
// real orlo-server on loopback (started by with_release_server.sh) hands out
// this build's OrloSupport.exe from its release folder; the device is
// enrolled there with a token from the console. The service announces the
// update, swaps E and stops with exit code 1; the test then starts it as
// the recovery action would (Wine keeps none), and E comes back as the new
// build whose helper greets the server. A download that misses the announced
// digest is discarded and the service runs on.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/link/config.hpp"
#include "agent/link/enroll.hpp"
#include "base/build_version.hpp"
#include "console_session.hpp"
#include "service_test_support.hpp"
#include "support/eventually.hpp"
#include "support/http_test_server.hpp"
#include "support/release_signer.hpp"
#include "update_service_host.hpp"

namespace orlo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace test;
using json = nlohmann::json;

const std::string installed = "Update installiert – Dienst startet neu";
const std::string rejected = "Update verworfen (Download fehlerhaft oder Prüfsumme falsch)";

std::string announcement() {
    return "Update verfügbar: " + std::string(updateHostVersion) + " -> " + std::string(BuildVersion);
}

fs::path serviceLog() { return DataDir() / "logs" / "service.log"; }
bool serviceLogHas(const std::string& text) { return readFile(serviceLog()).find(text) != std::string::npos; }

fs::path hostProgram() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return fs::path(self).parent_path() / "update_service_host.exe";
}

std::string digestOf(const fs::path& p) { return sha256Hex(readFile(p)); }

fs::path withSuffix(fs::path p, const char* suffix) { return p += suffix; }

// What with_release_server.sh tells about its server.
struct ReleaseServer {
    std::string address;  // "http://127.0.0.1:<port>"
    std::uint16_t port = 0;
    fs::path release;
    std::string tech, password;
};

std::optional<ReleaseServer> releaseServer() {
    const char* address = std::getenv("ORLO_UPDATE_SERVER");
    const char* release = std::getenv("ORLO_UPDATE_RELEASE");
    const char* tech = std::getenv("ORLO_UPDATE_TECH");
    if (!address || !release || !tech) return std::nullopt;
    ReleaseServer s{.address = address, .release = release};
    s.port = static_cast<std::uint16_t>(std::stoi(s.address.substr(s.address.rfind(':') + 1)));
    const std::string credentials = tech;
    s.tech = credentials.substr(0, credentials.find(':'));
    s.password = credentials.substr(credentials.find(':') + 1);
    return s;
}

// The service "OrloRemote" of the prefix, its program E a fresh copy of the
// test host in a folder of its own for every case.
class SelfUpdate : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(fs::exists(hostProgram())) << hostProgram().string();
        ASSERT_TRUE(fs::exists(agentExe())) << agentExe().string();
        runProgram(L"sc.exe delete OrloRemote");
        const std::wstring binPath = L"\\\"" + exe().wstring() + L"\\\" --service";
        created = runProgram(L"sc.exe create OrloRemote binPath= \"" + binPath + L"\" start= demand") == 0u;
    }
    static void TearDownTestSuite() {
        runProgram(L"sc.exe delete OrloRemote");
        std::error_code ignored;
        fs::remove_all(folder(), ignored);
    }
    static fs::path folder() { return fs::temp_directory_path() / "orlo-self-update"; }
    static fs::path exe() { return folder() / "OrloSupport.exe"; }
    static inline bool created = false;

    void SetUp() override {
        ASSERT_TRUE(created) << "sc create failed";
        ASSERT_TRUE(shareDataFolderWithTheService());
        fs::remove_all(DataDir());
        fs::remove_all(folder());
        fs::create_directories(folder());
        fs::copy_file(hostProgram(), exe());
        scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(scm, nullptr);
        service = OpenServiceW(scm, L"OrloRemote", SERVICE_ALL_ACCESS);
        ASSERT_NE(service, nullptr);
    }

    void TearDown() override {
        if (service) {
            stopAndWait();
            CloseServiceHandle(service);
        }
        if (scm) CloseServiceHandle(scm);
        fs::remove_all(DataDir());
    }

    // Starts the service; its process, opened for waiting.
    HANDLE start() {
        if (!StartServiceW(service, 0, nullptr)) {
            ADD_FAILURE() << "StartServiceW: " << GetLastError();
            return nullptr;
        }
        if (!eventually([&] { return serviceState(service) == SERVICE_RUNNING; }, 20s)) {
            ADD_FAILURE() << "service not running; service.log:\n" << readFile(serviceLog());
            return nullptr;
        }
        return OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, servicePid(service));
    }

    // The process may still write its last log line after it reported
    // stopped; nothing is checked or removed before it has ended.
    void stopAndWait() {
        HANDLE host = OpenProcess(SYNCHRONIZE, FALSE, servicePid(service));
        SERVICE_STATUS s{};
        ControlService(service, SERVICE_CONTROL_STOP, &s);
        eventually([&] { return serviceState(service) == SERVICE_STOPPED; }, 15s);
        if (host) {
            WaitForSingleObject(host, 10000);
            CloseHandle(host);
        }
    }

    SC_HANDLE scm = nullptr;
    SC_HANDLE service = nullptr;
};

// Whether the console lists `device` as online.
bool deviceOnline(ConsoleSession& console, const std::string& device) {
    auto list = console.request({{"type", "devices"}});
    if (!list) return false;
    for (const json& d : (*list)["devices"]) {
        if (d.value("id", "") == device) return d.value("online", false);
    }
    return false;
}

TEST_F(SelfUpdate, InstallsTheServersReleaseAndComesBackAsIt_RestartedByTheTestSinceWineKeepsNoFailureActions) {
    const std::optional<ReleaseServer> server = releaseServer();
    if (!server) GTEST_SKIP() << "ORLO_UPDATE_SERVER nicht gesetzt (with_release_server.sh)";

    // The release: this build's OrloSupport.exe as build B.
    fs::copy_file(agentExe(), server->release / "OrloSupport.exe", fs::copy_options::overwrite_existing);
    std::ofstream(server->release / "version") << BuildVersion << "\n";

    // The device, enrolled with a token from the console.
    auto console = ConsoleSession::signIn(server->port, server->tech, server->password);
    ASSERT_TRUE(console) << console.error().message();
    auto token = (*console)->request({{"type", "token-create"}});
    ASSERT_TRUE(token) << token.error().message();
    auto device = Enroll(Context::background().withTimeout(30s), server->address,
                         (*token)["token"].get<std::string>(), "PC-UPDATE", "SYSTEM", "Windows",
                         std::string(BuildVersion));
    ASSERT_TRUE(device) << device.error().message();
    ASSERT_TRUE(SaveConfig(DeviceConfig{server->address, device->DeviceID, device->Secret}));

    const std::string hostDigest = digestOf(exe());
    HANDLE host = start();
    ASSERT_NE(host, nullptr);
    ASSERT_TRUE(eventually([] { return serviceLogHas(installed); }, 60s)) << readFile(serviceLog());
    EXPECT_TRUE(serviceLogHas(announcement())) << readFile(serviceLog());
    EXPECT_EQ(WaitForSingleObject(host, 20000), WAIT_OBJECT_0);
    CloseHandle(host);
    SERVICE_STATUS status{};
    ASSERT_TRUE(QueryServiceStatus(service, &status));
    EXPECT_EQ(status.dwCurrentState, DWORD{SERVICE_STOPPED});
    EXPECT_EQ(status.dwWin32ExitCode, 1u);
    // The update ended the helper too; the device comes back below only
    // through the new build's helper.
    EXPECT_TRUE(eventually([&] { return !deviceOnline(**console, device->DeviceID); }, 30s));

    EXPECT_EQ(digestOf(exe()), digestOf(agentExe()));
    EXPECT_EQ(digestOf(withSuffix(exe(), ".old")), hostDigest);
    EXPECT_FALSE(fs::exists(withSuffix(exe(), ".new")));

    // What the recovery action would do: E now starts as build B.
    host = start();
    ASSERT_NE(host, nullptr);
    CloseHandle(host);
    EXPECT_TRUE(eventually([] { return serviceLogHas("Dienst startet, Version " + std::string(BuildVersion)); }, 10s))
        << readFile(serviceLog());
    EXPECT_TRUE(eventually([&] { return deviceOnline(**console, device->DeviceID); }, 30s));
}

TEST_F(SelfUpdate, ADownloadThatMissesTheAnnouncedDigestIsDiscardedAndTheServiceRunsOn) {
    const std::string build = readFile(agentExe());
    HttpTestServer server;
    server.route("/agent/version",
                 {.body = json{{"version", std::string(BuildVersion)}, {"sha256", sha256Hex(build + "x")}}.dump()});
    server.route("/agent/OrloSupport.exe", {.body = build});
    ASSERT_TRUE(SaveConfig(DeviceConfig{server.url(), "dev-update", "geheim"}));

    const std::string hostDigest = digestOf(exe());
    HANDLE host = start();
    ASSERT_NE(host, nullptr);
    ASSERT_TRUE(eventually([] { return serviceLogHas(rejected); }, 60s)) << readFile(serviceLog());
    EXPECT_TRUE(serviceLogHas(announcement()));
    EXPECT_EQ(server.count("/agent/OrloSupport.exe"), 1u);

    EXPECT_EQ(digestOf(exe()), hostDigest);
    EXPECT_FALSE(fs::exists(withSuffix(exe(), ".new")));
    EXPECT_FALSE(fs::exists(withSuffix(exe(), ".old")));
    // Still the same process, running.
    EXPECT_EQ(WaitForSingleObject(host, 3000), WAIT_TIMEOUT);
    CloseHandle(host);
    EXPECT_EQ(serviceState(service), DWORD{SERVICE_RUNNING});
    EXPECT_FALSE(serviceLogHas(installed));
}

}  // namespace
}  // namespace orlo
