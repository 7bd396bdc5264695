// OrloSupport.exe itself in quick mode, against a scripted support server and
// a test console on loopback: it greets, shows the code it is given, asks the
// customer before a technician connects, shows the technician's shared screen
// in its viewer, and ends with exit code 0 when the customer closes the window
// while the session runs. Against the real support server, when the test run
// started one: it shows the code that server gives.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "agent/screen/encoder.hpp"
#include "base/signal.hpp"
#include "base/utf.hpp"
#include "protocol/msg.hpp"
#include "support/scoped_env.hpp"
#include "support/test_console.hpp"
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

// Wine's desktop process ends a moment after the last window on its desktop
// has gone, and a program that starts in that moment cannot make windows.
// The test keeps a hidden window of its own for the whole run, as a desktop
// with the user's programs on it would.
class keepWineDesktop : public ::testing::Environment {
public:
    void SetUp() override {
        // Shared with the thread: fire() may still run when the waiter wakes.
        auto made = std::make_shared<OnceSignal>();
        thread = std::thread([this, made] {
            hwnd = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
            made->fire();
            MSG m;
            while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
        });
        made->wait();
    }
    void TearDown() override {
        PostMessageW(hwnd, WM_QUIT, 0, 0);
        thread.join();
    }

private:
    std::thread thread;
    HWND hwnd = nullptr;
};
[[maybe_unused]] const auto* const desktopKept = ::testing::AddGlobalTestEnvironment(new keepWineDesktop);

// The server's end of the agent's connection. Sends come from the test and
// from the console's candidate thread; one write at a time.
struct serverLink {
    std::shared_ptr<test::WsTestPeer> peer;
    std::mutex sendMu;

    bool send(const Msg& msg) {
        std::lock_guard lock(sendMu);
        return peer->sendText(encodeMsg(msg));
    }

    // The next message of type `type` from the agent; others are skipped.
    std::optional<Msg> nextOfType(std::string_view type) {
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end) {
            const auto text = peer->nextMessage(20s);
            if (!text) return std::nullopt;
            auto msg = decodeMsg(*text);
            if (msg && msg->Type == type) return *msg;
        }
        return std::nullopt;
    }
};

Msg message(std::string_view type, std::string session = "") {
    Msg m;
    m.Type = std::string(type);
    m.Session = std::move(session);
    return m;
}

bool shows(HWND dialog, const std::string& text) {
    for (const auto& t : childTexts(dialog)) {
        if (t == text) return true;
    }
    return false;
}

// The shared screen as the console sends it: one frame of a red picture.
std::vector<std::vector<std::uint8_t>> redFrameChunks() {
    Frame red;
    red.Ensure(64, 64);
    for (std::size_t i = 0; i < red.Pix.size(); i += 4) red.Pix[i + 2] = 255;  // blue, green, red, unused
    Encoder encoder;
    auto tiles = encoder.Encode(red);
    if (!tiles) return {};
    return Chunks(1, MarshalFrame(64, 64, *tiles));
}

bool looksRed(COLORREF c) { return GetRValue(c) > 200 && GetGValue(c) < 60 && GetBValue(c) < 60; }

bool consoleGot(const test::TestConsole& console, const std::string& label, std::string_view what) {
    for (const auto& m : console.messages(label)) {
        if (m.data.find(what) != std::string::npos) return true;
    }
    return false;
}

TEST(QuickModeProgram, ShowsCodeAsksConsentShowsSharedScreenAndEndsWith0WhenClosedDuringASession) {
    const test::ScopedEnv loopback("ORLO_RTC_LOOPBACK", "1");
    test::WsTestServer server;
    agentProcess agent("--server http://127.0.0.1:" + std::to_string(server.port()));
    ASSERT_NE(agent.process, nullptr) << "OrloSupport.exe startet nicht: " << agentExe().string();

    serverLink link{server.accept(30s)};
    ASSERT_NE(link.peer, nullptr);
    EXPECT_EQ(link.peer->request().target, "/ws/agent");
    const auto hello = link.nextOfType(msgtype::HelloQuick);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->Proto, ProtocolVersion);

    HWND dialog = nullptr;
    ASSERT_TRUE(eventually([&] { return (dialog = windowOf(agent.pid, L"OrloSupportWindow")) != nullptr; }));
    EXPECT_EQ(textOf(dialog), "Orlo Support – Fernwartung");

    Msg code = message(msgtype::QuickCode);
    code.Code = "123456789";
    ASSERT_TRUE(link.send(code));
    EXPECT_TRUE(eventually([&] { return shows(dialog, "123 456 789"); }));

    // A technician asks; the customer allows.
    Msg request = message(msgtype::SessionRequest, "s1");
    request.Tech = "Anna Müller";
    request.Consent = true;
    ASSERT_TRUE(link.send(request));
    const auto boxes = waitForBoxes(1, agent.pid);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Orlo Support – Verbindungsanfrage");
    EXPECT_TRUE(boxes[0].text.starts_with("Anna Müller möchte sich per Fernwartung")) << boxes[0].text;
    press(boxes[0].hwnd, IDYES);
    const auto accepted = link.nextOfType(msgtype::SessionAccept);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->Session, "s1");
    EXPECT_TRUE(eventually([&] {
        return shows(dialog, "Fernwartung aktiv") &&
               shows(dialog, "Anna Müller ist mit Ihrem Computer verbunden.\nSie können die Sitzung jederzeit beenden.");
    }));

    // The console connects through the server: offer out, answer and
    // candidates back.
    test::TestConsole console;
    std::jthread relay([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            const auto text = link.peer->nextMessage(200ms);
            if (!text) continue;
            if (auto msg = decodeMsg(*text)) console.receive(*msg);
        }
    });
    auto offerSdp = console.offer();
    ASSERT_TRUE(offerSdp) << offerSdp.error().message();
    Msg offer = message(msgtype::Offer, "s1");
    offer.SDP = *offerSdp;
    ASSERT_TRUE(link.send(offer));
    console.sendCandidatesTo([&](const std::string& candidate) {
        Msg ice = message(msgtype::ICE, "s1");
        ice.Candidate = candidate;
        link.send(ice);
    });
    ASSERT_TRUE(console.waitOpen("share", 60s));
    ASSERT_TRUE(console.waitMessages("control", 1, 60s)) << "kein Hallo der Sitzung";

    // The technician shares a red screen; the customer's viewer shows it.
    ASSERT_TRUE(console.channel("control")->sendText(R"({"t":"share-start"})"));
    HWND viewer = nullptr;
    ASSERT_TRUE(eventually([&] { return (viewer = windowOf(agent.pid, L"OrloSupportShareView")) != nullptr; }));
    EXPECT_EQ(textOf(viewer), "Bildschirm von Anna Müller – Orlo Support");
    const auto chunks = redFrameChunks();
    ASSERT_FALSE(chunks.empty());
    for (const auto& chunk : chunks) ASSERT_TRUE(console.channel("share")->sendBinary(chunk));
    EXPECT_TRUE(eventually([&] {
        // The square picture fills the height; its middle is under the
        // dialog, which stays on top, so look near its left edge.
        RECT client{};
        GetClientRect(viewer, &client);
        POINT inside{(client.right - client.bottom) / 2 + client.bottom / 10, client.bottom / 2};
        ClientToScreen(viewer, &inside);
        return looksRed(screenPixel(inside.x, inside.y));
    }));

    // The customer closes the viewer: the console hears of it.
    PostMessageW(viewer, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(eventually([&] { return consoleGot(console, "control", "share-closed"); }));
    EXPECT_TRUE(eventually([&] { return !IsWindow(viewer); }));

    // The customer closes the window while the session runs.
    PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(agent.exitCode(20s), std::optional<DWORD>(0));
    EXPECT_TRUE(link.peer->waitEnded(10s));
    console.close();
}

// The support server itself, when the test run has started one: its
// address is in ORLO_E2E_SERVER.
TEST(QuickModeProgram, ShowsTheCodeOfTheRealServerAndEndsWith0WhenClosed) {
    const char* address = std::getenv("ORLO_E2E_SERVER");
    if (address == nullptr || *address == '\0') GTEST_SKIP() << "ORLO_E2E_SERVER nicht gesetzt";
    agentProcess agent(std::string("--server ") + address);
    ASSERT_NE(agent.process, nullptr) << "OrloSupport.exe startet nicht: " << agentExe().string();

    HWND dialog = nullptr;
    ASSERT_TRUE(eventually([&] { return (dialog = windowOf(agent.pid, L"OrloSupportWindow")) != nullptr; }));
    const std::regex grouped("[0-9]{3} [0-9]{3} [0-9]{3}");
    EXPECT_TRUE(eventually(
        [&] {
            for (const auto& t : childTexts(dialog)) {
                if (std::regex_match(t, grouped)) return true;
            }
            return false;
        },
        30s));

    PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(agent.exitCode(20s), std::optional<DWORD>(0));
}

}  // namespace
}  // namespace orlo
