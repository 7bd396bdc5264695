// OrloSupport.exe installs itself under Wine: "--install --token" enrols
// with a scripted server on loopback, copies the executable into the
// install folder,
// creates and starts the service "OrloRemote", whose helper then greets the
// server as the new device; a second installation replaces the executable
// and the enrolment, one without a token keeps the enrolment; "--uninstall"
// removes it all again. The cases build on each other and run in order.
// What Wine cannot show (a process without administrator rights, the
// failure-actions flag) goes through the installer's seams.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "agent/link/config.hpp"
#include "agent/service/install.hpp"
#include "app/setup_modes.hpp"
#include "base/utf.hpp"
#include "protocol/msg.hpp"
#include "service_test_support.hpp"
#include "support/eventually.hpp"
#include "support/ws_test_server.hpp"
#include "ui_test_support.hpp"

namespace orlo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace test;

const wchar_t* const uninstallKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OrloRemote";
const wchar_t* const policyKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";

bool underWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// "C:\Program Files\OrloRemote" of the prefix: Wine gives every new process
// ProgramFiles from its own settings, so the test cannot move it.
fs::path installFolder() { return InstallDir(); }
fs::path installedCopy() { return installedExe(); }
fs::path installLog() { return DataDir() / "logs" / "install.log"; }

// A process running OrloSupport.exe with `arguments`, waited for later.
class Agent {
public:
    explicit Agent(const std::wstring& arguments, const fs::path& exe = agentExe()) {
        std::wstring line = L"\"" + exe.wstring() + L"\" " + arguments;
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                           &pi)) {
            CloseHandle(pi.hThread);
            process_ = pi.hProcess;
        }
    }
    ~Agent() {
        if (process_) {
            TerminateProcess(process_, 99);
            CloseHandle(process_);
        }
    }
    DWORD pid() const { return GetProcessId(process_); }
    std::optional<DWORD> exitCode(std::chrono::milliseconds limit = 60s) {
        if (!process_ || WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return {};
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        CloseHandle(process_);
        process_ = nullptr;
        return code;
    }

private:
    HANDLE process_ = nullptr;
};

std::optional<std::wstring> registryText(const wchar_t* key, const wchar_t* name) {
    wchar_t buffer[1024];
    DWORD size = sizeof buffer;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) return {};
    return std::wstring(buffer);
}

std::optional<DWORD> registryDword(const wchar_t* key, const wchar_t* name) {
    DWORD value = 0, size = sizeof value;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
        return {};
    return value;
}

void setPolicy(DWORD value) {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, policyKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    RegSetValueExW(key, L"SoftwareSASGeneration", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
}

struct ServiceSnapshot {
    bool exists = false;
    DWORD type = 0, start = 0, errorControl = 0, state = 0;
    std::wstring binaryPath, account, displayName, description;
    DWORD resetPeriod = 0;
    std::vector<std::pair<DWORD, DWORD>> actions;  // type, delay
};

ServiceSnapshot readService() {
    ServiceSnapshot snap;
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = scm ? OpenServiceW(scm, L"OrloRemote", SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS) : nullptr;
    if (service) {
        snap.exists = true;
        snap.state = serviceState(service);
        alignas(QUERY_SERVICE_CONFIGW) BYTE buffer[8192];
        DWORD n = 0;
        if (QueryServiceConfigW(service, reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer), sizeof buffer, &n)) {
            auto* c = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer);
            snap.type = c->dwServiceType;
            snap.start = c->dwStartType;
            snap.errorControl = c->dwErrorControl;
            snap.binaryPath = c->lpBinaryPathName ? c->lpBinaryPathName : L"";
            snap.account = c->lpServiceStartName ? c->lpServiceStartName : L"";
            snap.displayName = c->lpDisplayName ? c->lpDisplayName : L"";
        }
        if (QueryServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, buffer, sizeof buffer, &n)) {
            auto* d = reinterpret_cast<SERVICE_DESCRIPTIONW*>(buffer);
            snap.description = d->lpDescription ? d->lpDescription : L"";
        }
        if (QueryServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, buffer, sizeof buffer, &n)) {
            auto* f = reinterpret_cast<SERVICE_FAILURE_ACTIONSW*>(buffer);
            snap.resetPeriod = f->dwResetPeriod;
            for (DWORD i = 0; i < f->cActions; ++i)
                snap.actions.emplace_back(f->lpsaActions[i].Type, f->lpsaActions[i].Delay);
        }
        CloseServiceHandle(service);
    }
    if (scm) CloseServiceHandle(scm);
    return snap;
}

class Installation : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(shareDataFolderWithTheService());
        runProgram(L"sc.exe delete OrloRemote");
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, uninstallKey);
        fs::remove_all(DataDir());
        fs::remove_all(installFolder());
        server = std::make_unique<WsTestServer>();
    }
    // Leaves no service behind that still writes to the data folder.
    static void TearDownTestSuite() {
        runProgram(L"\"" + agentExe().wstring() + L"\" --uninstall --silent");
        server.reset();
    }

    std::wstring serverArgument() const { return L"--server http://127.0.0.1:" + std::to_wstring(server->port()); }

    // Answers the next enrolment, which must carry `token`, with `deviceId`
    // (refuses it when empty).
    void answerEnrolment(const std::string& token, const std::string& deviceId) {
        auto link = server->accept(30s);
        ASSERT_TRUE(link) << "no enrolment; install.log:\n" << readFile(installLog());
        auto request = link->nextMessage(10s);
        auto msg = request ? decodeMsg(*request) : fail(std::string("keine Nachricht"));
        EXPECT_TRUE(msg && msg->Type == msgtype::Enroll && msg->Token == token);
        Msg reply;
        if (deviceId.empty()) {
            reply.Type = msgtype::ServerError;
            reply.Error = "Token ungültig";
        } else {
            reply.Type = msgtype::Enrolled;
            reply.Device = deviceId;
            reply.Secret = "geheim-" + deviceId;
        }
        link->sendText(encodeMsg(reply));
    }

    // Runs "--install --token" with `token`, answers its enrolment with
    // `deviceId` and gives the exit code.
    std::optional<DWORD> install(const std::string& token, const std::string& deviceId) {
        Agent agent(L"--install --silent " + serverArgument() + L" --token " +
                    std::wstring(token.begin(), token.end()));
        answerEnrolment(token, deviceId);
        return agent.exitCode();
    }

    // The started service's helper greets the server as `deviceId`.
    void expectHelperAs(const std::string& deviceId) {
        auto link = server->accept(30s);
        ASSERT_TRUE(link) << "no helper; service.log:\n" << readFile(DataDir() / "logs" / "service.log");
        auto hello = link->nextMessage(10s);
        auto msg = hello ? decodeMsg(*hello) : fail(std::string("keine Nachricht"));
        ASSERT_TRUE(msg);
        EXPECT_EQ(msg->Type, msgtype::HelloDevice);
        EXPECT_EQ(msg->Device, deviceId);
    }

    static inline std::unique_ptr<WsTestServer> server;
};

TEST_F(Installation, WithATokenEnrolsCopiesCreatesAndStartsTheService_RecoveryUncheckedSinceWineKeepsNoFailureActions) {
    setPolicy(2);
    ASSERT_EQ(install("ABCDEFGH", "dev-1"), 0u) << readFile(installLog());

    EXPECT_TRUE(fs::exists(installedCopy()));
    const LoadedConfig config = LoadConfig();
    ASSERT_TRUE(config.config && !config.error);
    EXPECT_EQ(config.config->DeviceID, "dev-1");
    EXPECT_EQ(config.config->Secret, "geheim-dev-1");
    EXPECT_EQ(config.config->Server, "http://127.0.0.1:" + std::to_string(server->port()));

    const ServiceSnapshot service = readService();
    ASSERT_TRUE(service.exists);
    EXPECT_EQ(service.type, DWORD{SERVICE_WIN32_OWN_PROCESS});
    EXPECT_EQ(service.start, DWORD{SERVICE_AUTO_START});
    EXPECT_EQ(service.errorControl, DWORD{SERVICE_ERROR_IGNORE});
    // "Program Files" has a space: quoted on creation too.
    EXPECT_EQ(service.binaryPath, L"\"" + installedCopy().wstring() + L"\" --service");
    EXPECT_EQ(service.account, L"LocalSystem");
    EXPECT_EQ(service.displayName, L"Orlo Remote Fernwartung");
    EXPECT_EQ(service.description, L"Ermöglicht die Fernwartung durch Ihren IT-Betreuer.");
    if (!underWine()) {
        EXPECT_EQ(service.resetPeriod, 86400u);
        const std::vector<std::pair<DWORD, DWORD>> restarts = {
            {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 10000}, {SC_ACTION_RESTART, 30000}};
        EXPECT_EQ(service.actions, restarts);
    }

    EXPECT_EQ(registryText(uninstallKey, L"DisplayName"), L"Orlo Remote Fernwartung");
    EXPECT_TRUE(registryText(uninstallKey, L"DisplayVersion").has_value());
    EXPECT_EQ(registryText(uninstallKey, L"Publisher"), L"Orlo Support");
    EXPECT_EQ(registryText(uninstallKey, L"DisplayIcon"), installedCopy().wstring());
    EXPECT_EQ(registryText(uninstallKey, L"InstallLocation"), installFolder().wstring());
    EXPECT_EQ(registryText(uninstallKey, L"UninstallString"), L"\"" + installedCopy().wstring() + L"\" --uninstall");
    EXPECT_EQ(registryDword(uninstallKey, L"NoModify"), 1u);
    EXPECT_EQ(registryDword(uninstallKey, L"NoRepair"), 1u);
    EXPECT_EQ(registryDword(policyKey, L"SoftwareSASGeneration"), 1u);

    const std::string log = readFile(installLog());
    EXPECT_NE(log.find("Installation erfolgreich ("), std::string::npos) << log;
    // Wine keeps no failure actions and refuses the flag (124); the
    // installer logs that and goes on.
    if (underWine()) EXPECT_NE(log.find("Wiederherstellung: ChangeServiceConfig2W: "), std::string::npos) << log;

    EXPECT_TRUE(eventually([] { return readService().state == SERVICE_RUNNING; }, 20s));
    expectHelperAs("dev-1");
}

TEST_F(Installation, AgainWithATokenReplacesTheExecutableAndTheEnrolment) {
    setPolicy(3);
    ASSERT_EQ(install("IJKLMNOP", "dev-2"), 0u) << readFile(installLog());
    EXPECT_TRUE(fs::exists(installedCopy()));
    EXPECT_TRUE(fs::exists(fs::path(installedCopy()) += L".old"));
    const LoadedConfig config = LoadConfig();
    ASSERT_TRUE(config.config);
    EXPECT_EQ(config.config->DeviceID, "dev-2");
    EXPECT_EQ(readService().binaryPath, L"\"" + installedCopy().wstring() + L"\" --service");
    EXPECT_EQ(registryDword(policyKey, L"SoftwareSASGeneration"), 3u);
    EXPECT_TRUE(eventually([] { return readService().state == SERVICE_RUNNING; }, 20s));
    expectHelperAs("dev-2");
}

TEST_F(Installation, ARefusedTokenKeepsTheEnrolmentAndSaysTheServiceWasLeftStopped) {
    const LoadedConfig before = LoadConfig();
    ASSERT_EQ(install("QRSTUVWX", ""), 1u);
    const std::string log = readFile(installLog());
    EXPECT_NE(log.find("Installation fehlgeschlagen: Registrierung beim Server fehlgeschlagen: Token ungültig\n\n"
                       "Der Fernwartungsdienst wurde dafür angehalten und läuft nicht mehr. Bitte wiederholen Sie "
                       "die Installation."),
              std::string::npos)
        << log;
    EXPECT_EQ(LoadConfig().config, before.config);
    EXPECT_EQ(readService().state, DWORD{SERVICE_STOPPED});
}

TEST_F(Installation, AgainWithoutATokenKeepsTheEnrolmentAndItsServer) {
    const LoadedConfig before = LoadConfig();
    Agent agent(L"--install --silent --server http://127.0.0.1:1");
    ASSERT_EQ(agent.exitCode(), 0u) << readFile(installLog());
    const LoadedConfig after = LoadConfig();
    ASSERT_TRUE(before.config && after.config);
    EXPECT_EQ(*after.config, *before.config);
    EXPECT_TRUE(eventually([] { return readService().state == SERVICE_RUNNING; }, 20s));
    expectHelperAs("dev-2");
}

TEST_F(Installation, FromTheInstalledExecutableItselfNothingIsCopied) {
    const fs::path old = fs::path(installedCopy()) += L".old";
    fs::remove(old);
    Agent agent(L"--install --silent", installedCopy());
    ASSERT_EQ(agent.exitCode(), 0u) << readFile(installLog());
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(eventually([] { return readService().state == SERVICE_RUNNING; }, 20s));
    expectHelperAs("dev-2");
}

// As the uninstall entry's command does it: the installed executable removes
// its own folder once it has ended.
TEST_F(Installation, UninstallRemovesServiceEntryDataAndThenTheInstallFolder) {
    // A folder link in the data folder goes, the folder it leads to stays.
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const fs::path outside = fs::path(temp) / L"orlo-outside";
    fs::create_directories(outside);
    { std::ofstream(outside / L"bleibt.txt") << "x"; }
    ASSERT_TRUE(CreateSymbolicLinkW((DataDir() / L"link").c_str(), outside.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY));

    Agent agent(L"--uninstall --silent", installedCopy());
    ASSERT_EQ(agent.exitCode(), 0u);
    EXPECT_TRUE(fs::exists(outside / L"bleibt.txt"));
    fs::remove_all(outside);
    EXPECT_FALSE(readService().exists);
    EXPECT_FALSE(registryText(uninstallKey, L"DisplayName").has_value());
    EXPECT_FALSE(fs::exists(DataDir()));
    EXPECT_TRUE(eventually([] { return !fs::exists(installFolder()); }, 20s)) << "the install folder stayed";
}

TEST_F(Installation, WithoutATokenOnAFreshComputerFailsWithExit1) {
    Agent agent(L"--install --silent " + serverArgument());
    EXPECT_EQ(agent.exitCode(), 1u);
    EXPECT_NE(readFile(installLog())
                  .find("Installation fehlgeschlagen: Kein Installations-Token angegeben (--token) "
                        "und keine bestehende Registrierung gefunden."),
              std::string::npos)
        << readFile(installLog());
}

TEST_F(Installation, ADownloadedSetupFileAsksThenInstallsInItsOwnProcessWhenAlreadyElevated) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const fs::path download = fs::path(temp) / L"OrloSupport-Setup-abcd2345.exe";
    fs::copy_file(agentExe(), download, fs::copy_options::overwrite_existing);
    const std::wstring url = L"http://127.0.0.1:" + std::to_wstring(server->port());
    SetEnvironmentVariableW(L"ORLO_SERVER", url.c_str());
    Agent agent(L"", download);
    SetEnvironmentVariableW(L"ORLO_SERVER", nullptr);
    const uitest::answerOpenBoxes answerAtEnd;

    auto boxes = uitest::waitForBoxes(1, agent.pid());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Orlo Support");
    EXPECT_EQ(boxes[0].text, SetupQuestion);
    EXPECT_NE(GetDlgItem(boxes[0].hwnd, IDNO), nullptr);
    uitest::press(boxes[0].hwnd, IDYES);

    answerEnrolment("ABCD2345", "dev-3");
    // The result comes from the same process: no elevated copy was needed.
    boxes = uitest::waitForBoxes(1, agent.pid());
    ASSERT_EQ(boxes.size(), 1u) << readFile(installLog());
    EXPECT_EQ(boxes[0].text, InstalledMessage);
    uitest::press(boxes[0].hwnd, IDOK);
    EXPECT_EQ(agent.exitCode(), 0u);
    const LoadedConfig config = LoadConfig();
    ASSERT_TRUE(config.config);
    EXPECT_EQ(config.config->DeviceID, "dev-3");
    expectHelperAs("dev-3");
    fs::remove(download);
}

TEST_F(Installation, NotElevatedInstallFailsWithoutElevating_ElevationSeamSinceWineRunsEverythingElevated) {
    const InstallSeams notElevated{.elevated = [] { return false; }};
    std::vector<std::string> shown, elevatedWith;
    SetupSystem system;
    system.elevated = [] { return false; };
    system.startElevated = [&](const std::string& args) {
        elevatedWith.push_back(args);
        return true;
    };
    system.show = [&](std::string_view text, bool) { shown.emplace_back(text); };
    system.logToInstallLog = [] {};
    system.install = [&](const std::string& s, const std::string& t) { return installWith(notElevated, s, t); };
    EXPECT_EQ(runInstallWith(system, "http://127.0.0.1:1", "ABCDEFGH", false), 1);
    EXPECT_TRUE(elevatedWith.empty());
    EXPECT_EQ(shown,
              std::vector<std::string>{
                  "Die Installation ist fehlgeschlagen:\n\nFür die Installation sind Administratorrechte nötig."});

    auto removed = uninstallWith(notElevated);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message(), "Für die Deinstallation sind Administratorrechte nötig.");
}

TEST(InstallRecovery,
     RestartsAfter5_10_30sResetAfterADayAndAfterErrorStops_SeamSinceWineKeepsNoActionsAndFailsTheFlagWith124) {
    std::vector<DWORD> levels;
    SERVICE_FAILURE_ACTIONSW actions{};
    std::vector<SC_ACTION> steps;
    BOOL flag = FALSE;
    const InstallSeams recording{.changeConfig2 = [&](SC_HANDLE, DWORD level, void* info) -> BOOL {
        levels.push_back(level);
        if (level == SERVICE_CONFIG_FAILURE_ACTIONS) {
            actions = *static_cast<SERVICE_FAILURE_ACTIONSW*>(info);
            steps.assign(actions.lpsaActions, actions.lpsaActions + actions.cActions);
        }
        if (level == SERVICE_CONFIG_FAILURE_ACTIONS_FLAG)
            flag = static_cast<SERVICE_FAILURE_ACTIONS_FLAG*>(info)->fFailureActionsOnNonCrashFailures;
        return TRUE;
    }};
    ASSERT_TRUE(setRecovery(nullptr, recording));
    EXPECT_EQ(levels, (std::vector<DWORD>{SERVICE_CONFIG_FAILURE_ACTIONS, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG}));
    EXPECT_EQ(actions.dwResetPeriod, 86400u);
    EXPECT_EQ(actions.lpRebootMsg, nullptr);
    EXPECT_EQ(actions.lpCommand, nullptr);
    ASSERT_EQ(steps.size(), 3u);
    const DWORD delays[] = {5000, 10000, 30000};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(steps[i].Type, SC_ACTION_RESTART);
        EXPECT_EQ(steps[i].Delay, delays[i]);
    }
    EXPECT_EQ(flag, TRUE);
}

}  // namespace
}  // namespace orlo
