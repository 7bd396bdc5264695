// OrloSupport.exe itself in quick mode, against a scripted support server on
// loopback: it greets, shows the code it is given, asks the customer before a
// technician connects, and ends with exit code 0 when the customer closes the
// window while the session runs.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/utf.hpp"
#include "protocol/msg.hpp"
#include "support/ws_test_server.hpp"
#include "ui_test_support.hpp"

namespace orlo {
namespace {

using namespace std::chrono_literals;
using namespace uitest;

// The agent beside this test in the build tree.
std::filesystem::path agentExe() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::filesystem::path(self).parent_path() / ".." / ".." / "src" / "app" / "OrloSupport.exe";
}

// The agent as a child process in a kill-on-close job, so that a failed
// check never leaves it running.
class agentProcess {
public:
    explicit agentProcess(const std::string& arguments) {
        job = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
        std::u16string line = u"\"" + agentExe().u16string() + u"\" " + toUtf16(arguments).value();
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(nullptr, wide(line), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &si,
                            &pi)) {
            return;
        }
        AssignProcessToJobObject(job, pi.hProcess);
        ResumeThread(pi.hThread);
        CloseHandle(pi.hThread);
        process = pi.hProcess;
        pid = pi.dwProcessId;
    }
    ~agentProcess() {
        if (process) CloseHandle(process);
        if (job) CloseHandle(job);
    }
    agentProcess(const agentProcess&) = delete;
    agentProcess& operator=(const agentProcess&) = delete;

    // The exit code once the process has ended within `limit`.
    std::optional<DWORD> exitCode(std::chrono::milliseconds limit) const {
        if (WaitForSingleObject(process, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(process, &code);
        return code;
    }

    HANDLE job = nullptr;
    HANDLE process = nullptr;
    DWORD pid = 0;
};

// The next message of type `type` from the agent; others are skipped.
std::optional<Msg> nextOfType(test::WsTestPeer& agent, std::string_view type) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
        const auto text = agent.nextMessage(20s);
        if (!text) return std::nullopt;
        auto msg = decodeMsg(*text);
        if (msg && msg->Type == type) return *msg;
    }
    return std::nullopt;
}

bool shows(HWND dialog, const std::string& text) {
    for (const auto& t : childTexts(dialog)) {
        if (t == text) return true;
    }
    return false;
}

TEST(QuickModeProgram, ShowsTheCodeAsksConsentAndEndsWith0WhenClosedDuringASession) {
    test::WsTestServer server;
    agentProcess agent("--server http://127.0.0.1:" + std::to_string(server.port()));
    ASSERT_NE(agent.process, nullptr) << "OrloSupport.exe startet nicht: " << agentExe().string();

    auto peer = server.accept(30s);
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(peer->request().target, "/ws/agent");
    const auto hello = nextOfType(*peer, msgtype::HelloQuick);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->Proto, ProtocolVersion);

    HWND dialog = nullptr;
    ASSERT_TRUE(eventually([&] { return (dialog = windowOf(agent.pid, L"OrloSupportWindow")) != nullptr; }));
    EXPECT_EQ(textOf(dialog), "Orlo Support – Fernwartung");

    Msg code;
    code.Type = msgtype::QuickCode;
    code.Code = "123456789";
    ASSERT_TRUE(peer->sendText(encodeMsg(code)));
    EXPECT_TRUE(eventually([&] { return shows(dialog, "123 456 789"); }));

    Msg request;
    request.Type = msgtype::SessionRequest;
    request.Session = "s1";
    request.Tech = "Anna Müller";
    request.Consent = true;
    ASSERT_TRUE(peer->sendText(encodeMsg(request)));
    const auto boxes = waitForBoxes(1, agent.pid);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Orlo Support – Verbindungsanfrage");
    EXPECT_TRUE(boxes[0].text.starts_with("Anna Müller möchte sich per Fernwartung")) << boxes[0].text;
    press(boxes[0].hwnd, IDYES);

    const auto accepted = nextOfType(*peer, msgtype::SessionAccept);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->Session, "s1");
    EXPECT_TRUE(eventually([&] {
        return shows(dialog, "Fernwartung aktiv") &&
               shows(dialog, "Anna Müller ist mit Ihrem Computer verbunden.\nSie können die Sitzung jederzeit beenden.");
    }));

    // The customer closes the window while the session runs.
    PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(agent.exitCode(20s), std::optional<DWORD>(0));
    EXPECT_TRUE(peer->waitEnded(10s));
}

}  // namespace
}  // namespace orlo
