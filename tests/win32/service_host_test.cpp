// OrloSupport.exe as the Windows service "OrloRemote" in the test prefix:
// created with sc (demand start) and started through the service control
// manager, it starts its session helper, which connects to a scripted server
// on loopback as the enrolled device; a stop ends the helper before the
// service reports stopped; killing the service process ends the helper
// through the job object; Ctrl+Alt+Del requests reach the service's
// listener. Wine's SendSAS crashes its caller, so sas.dll is switched off in
// the prefix and the log line "sas.dll: …" proves the relay.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "agent/link/config.hpp"
#include "agent/service/sas_relay.hpp"
#include "base/utf.hpp"
#include "protocol/msg.hpp"
#include "service_test_support.hpp"
#include "support/eventually.hpp"
#include "support/ws_test_server.hpp"

namespace orlo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace test;

fs::path serviceLog() { return DataDir() / "logs" / "service.log"; }

bool serviceLogHas(std::string_view text) { return readFile(serviceLog()).find(text) != std::string::npos; }

// The processes whose parent is `parent`, running `exe`.
std::vector<DWORD> childrenOf(DWORD parent, const std::wstring& exe) {
    std::vector<DWORD> found;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return found;
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e)) {
        if (e.th32ParentProcessID == parent && _wcsicmp(e.szExeFile, exe.c_str()) == 0) {
            found.push_back(e.th32ProcessID);
        }
    }
    CloseHandle(snap);
    return found;
}

// The service "OrloRemote" of the prefix, made for the test and deleted
// after it, with a device configuration pointing at the test's server.
class ServiceHost : public ::testing::Test {
protected:
    void SetUp() override {
        // Wine's SendSAS crashes the service: the prefix gets no sas.dll.
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\DllOverrides", 0, nullptr, 0, KEY_SET_VALUE,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, L"sas", 0, REG_SZ, reinterpret_cast<const BYTE*>(L""), sizeof(wchar_t));
        RegCloseKey(key);

        ASSERT_TRUE(shareDataFolderWithTheService());
        fs::remove_all(DataDir());
        ASSERT_TRUE(SaveConfig(DeviceConfig{"http://127.0.0.1:" + std::to_string(server.port()), "dev-wine",
                                            "geheim"}));
        ASSERT_TRUE(created) << "sc create failed";
        scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(scm, nullptr);
        service = OpenServiceW(scm, L"OrloRemote", SERVICE_ALL_ACCESS);
        ASSERT_NE(service, nullptr);
    }

    void TearDown() override {
        if (service) {
            // The process may still write its last log line after it
            // reported stopped; the data folder goes only after it ended.
            HANDLE host = OpenProcess(SYNCHRONIZE, FALSE, servicePid());
            SERVICE_STATUS s{};
            ControlService(service, SERVICE_CONTROL_STOP, &s);
            eventually([&] { return state() == SERVICE_STOPPED; }, 15s);
            if (host) {
                WaitForSingleObject(host, 10000);
                CloseHandle(host);
            }
            CloseServiceHandle(service);
        }
        if (scm) CloseServiceHandle(scm);
        fs::remove_all(DataDir());
    }

    // One service for all cases: Wine's service manager keeps a deleted
    // service until it restarts itself.
    static void SetUpTestSuite() {
        ASSERT_TRUE(fs::exists(agentExe())) << agentExe().string();
        removeService();
        const std::wstring binPath = L"\\\"" + agentExe().wstring() + L"\\\" --service";
        created = runProgram(L"sc.exe create OrloRemote binPath= \"" + binPath + L"\" start= demand") == 0u;
    }
    static void TearDownTestSuite() { removeService(); }
    static void removeService() { runProgram(L"sc.exe delete OrloRemote"); }
    static inline bool created = false;

    DWORD state() { return serviceState(service); }
    DWORD servicePid() { return test::servicePid(service); }

    // Starts the service and waits for its helper's greeting; the helper's
    // process, opened for waiting.
    HANDLE startAndMeetHelper() {
        if (!StartServiceW(service, 0, nullptr)) {
            ADD_FAILURE() << "StartServiceW: " << GetLastError();
            return nullptr;
        }
        if (!eventually([&] { return state() == SERVICE_RUNNING; }, 20s)) {
            ADD_FAILURE() << "service not running";
            return nullptr;
        }
        link = server.accept(30s);
        if (!link) {
            ADD_FAILURE() << "no helper connected; service.log:\n" << readFile(serviceLog());
            return nullptr;
        }
        auto hello = link->nextMessage(10s);
        auto msg = hello ? decodeMsg(*hello) : fail(std::string("keine Nachricht"));
        EXPECT_TRUE(msg && msg->Type == msgtype::HelloDevice);
        EXPECT_TRUE(msg && msg->Device == "dev-wine" && msg->Secret == "geheim");
        std::vector<DWORD> helpers;
        eventually([&] { return !(helpers = childrenOf(servicePid(), L"OrloSupport.exe")).empty(); });
        if (helpers.size() != 1) {
            ADD_FAILURE() << helpers.size() << " helpers";
            return nullptr;
        }
        return OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, helpers[0]);
    }

    test::WsTestServer server;
    std::shared_ptr<test::WsTestPeer> link;
    SC_HANDLE scm = nullptr;
    SC_HANDLE service = nullptr;
};

TEST_F(ServiceHost, HelperConnectsAsTheDeviceRelaysCtrlAltDelAndEndsBeforeTheServiceStops_WineWithoutSasDll) {
    HANDLE helper = startAndMeetHelper();
    ASSERT_NE(helper, nullptr);
    EXPECT_TRUE(serviceLogHas("Dienst startet, Version "));
    EXPECT_TRUE(serviceLogHas("Helper gestartet in Sitzung "));

    // The helper's request reaches the service's listener.
    ASSERT_TRUE(signalSAS());
    EXPECT_TRUE(eventually([] { return serviceLogHas("sas.dll: "); }, 10s)) << readFile(serviceLog());

    SERVICE_STATUS s{};
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &s));
    ASSERT_TRUE(eventually([&] { return state() == SERVICE_STOPPED; }, 15s));
    // Stopped is reported only after the helper has ended.
    EXPECT_EQ(WaitForSingleObject(helper, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(link->waitEnded(10s));
    EXPECT_TRUE(serviceLogHas("Dienst beendet"));
    CloseHandle(helper);

    auto sent = signalSAS();
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message(), "Strg+Alt+Entf: Dienst nicht erreichbar");
}

TEST_F(ServiceHost, KillingTheServiceProcessEndsTheHelperThroughTheJob) {
    HANDLE helper = startAndMeetHelper();
    ASSERT_NE(helper, nullptr);
    HANDLE host = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, servicePid());
    ASSERT_NE(host, nullptr);
    ASSERT_TRUE(TerminateProcess(host, 1));
    EXPECT_EQ(WaitForSingleObject(host, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(helper, 10000), WAIT_OBJECT_0) << "the helper outlived the service";
    CloseHandle(host);
    CloseHandle(helper);
}

TEST_F(ServiceHost, StartedByHandTheServiceModeFailsWithTheDispatchersErrorAndExit1) {
    EXPECT_EQ(runProgram(L"\"" + agentExe().wstring() + L"\" --service"), 1u);
    EXPECT_TRUE(serviceLogHas("StartServiceCtrlDispatcherW: ")) << readFile(serviceLog());
}

}  // namespace
}  // namespace orlo
