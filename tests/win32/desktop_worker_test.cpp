// The desktop worker: desktop switching and the secure-desktop answer
// (through fakes, since Wine has no secure desktops), the 100 ms throttle
// of Input, Close, and the DPI fallback.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "agent/desktop/desktop_windows.hpp"
#include "base/log.hpp"
#include "base/precise_sleep.hpp"
#include "desktop_fakes.hpp"
#include "desktop_test_window.hpp"

namespace orlo {
namespace {

using test::fakeDesktop;

TEST(DesktopWorker, OnTheUsersDesktopNothingIsSecure) {
    auto d = *Open();
    EXPECT_FALSE(d->SecureDesktop());
    d->Close();
}

TEST(DesktopWorker, SwitchToSecureDesktopAndBack_ThroughSeam) {
    LogCapture log;
    fakeDesktop d;
    Frame f;
    const Monitor m{.W = 16, .H = 16};
    ASSERT_TRUE(d->Capture(m, f));
    ASSERT_EQ(d->bitmapsMade(), 1);
    EXPECT_FALSE(d->SecureDesktop());

    d.fake.inputDesktop = "Winlogon";
    EXPECT_TRUE(d->SecureDesktop());
    EXPECT_TRUE(log.contains("Desktop gewechselt: \"Default\" -> \"Winlogon\""));
    ASSERT_TRUE(d->Capture(m, f));
    EXPECT_EQ(d->bitmapsMade(), 2) << "no new buffer on the new desktop";

    d.fake.inputDesktop = "Default";
    EXPECT_FALSE(d->SecureDesktop());
    EXPECT_TRUE(log.contains("Desktop gewechselt: \"Winlogon\" -> \"Default\""));
    std::lock_guard lock(d.fake.mu);
    // Every handle opened is closed again but the one the worker sits on.
    EXPECT_EQ(d.fake.closed.size() + 1, static_cast<std::size_t>(d.fake.opened));
    EXPECT_EQ(std::count(d.fake.closed.begin(), d.fake.closed.end(), "Winlogon"), 2);
}

TEST(DesktopWorker, ClosingAfterASwitchLeavesTheDesktopBeforeClosingIt_ThroughSeam) {
    LogCapture log;
    fakeDesktop d;
    d.fake.inputDesktop = "Winlogon";
    EXPECT_TRUE(d->SecureDesktop());
    d->Close();
    std::lock_guard lock(d.fake.mu);
    EXPECT_TRUE(d.fake.refusedCloses.empty()) << "CloseDesktop on the desktop the worker still sits on";
    EXPECT_EQ(d.fake.closed, std::vector<std::string>{"Winlogon"});
    EXPECT_EQ(d.fake.closed.size(), static_cast<std::size_t>(d.fake.opened));
    EXPECT_FALSE(log.contains("CloseDesktop"));
}

TEST(DesktopWorker, SecureDesktopIgnoresCaseOfDefault_ThroughSeam) {
    fakeDesktop d;
    d.fake.inputDesktop = "default";
    EXPECT_FALSE(d->SecureDesktop());
}

TEST(DesktopWorker, UnreachableInputDesktopIsSecureAndLoggedOnce_ThroughSeam) {
    LogCapture log;
    fakeDesktop d;
    d.fake.inputDesktop = "";
    Frame f;
    for (int i = 0; i < 5; ++i) {
        auto st = d->Capture(Monitor{.W = 8, .H = 8}, f);
        ASSERT_FALSE(st);
        EXPECT_TRUE(is(st.error(), ErrSecureDesktop));
    }
    EXPECT_TRUE(f.Pix.empty());
    auto typed = d->TypeText("x");
    ASSERT_FALSE(typed);
    EXPECT_TRUE(is(typed.error(), ErrSecureDesktop));
    d.clock.advance(std::chrono::seconds(1));
    auto in = d->Input({.T = "mm"}, {});
    ASSERT_FALSE(in);
    EXPECT_TRUE(is(in.error(), ErrSecureDesktop));
    EXPECT_TRUE(d->SecureDesktop());
    // Monitors does not look at the secure state.
    EXPECT_TRUE(d->Monitors());

    int lines = 0;
    for (const std::string& msg : log.messages())
        if (msg.starts_with("Desktop nicht zugänglich: OpenInputDesktop: ")) ++lines;
    EXPECT_EQ(lines, 1);
    {
        std::lock_guard lock(d.fake.mu);
        EXPECT_TRUE(d.fake.sent.empty());
    }

    // Reachable again, then lost again: a success logs nothing, so the
    // failure text is still the last line and is not repeated.
    d.fake.inputDesktop = "Default";
    EXPECT_FALSE(d->SecureDesktop());
    d.fake.inputDesktop = "";
    EXPECT_TRUE(d->SecureDesktop());
    lines = 0;
    for (const std::string& msg : log.messages())
        if (msg.starts_with("Desktop nicht zugänglich: OpenInputDesktop: ")) ++lines;
    EXPECT_EQ(lines, 1);
}

TEST(DesktopWorker, RefusedSwitchIsSecureAndNamesTheDesktop_ThroughSeam) {
    LogCapture log;
    fakeDesktop d;
    d.fake.inputDesktop = "Winlogon";
    d.fake.switchFails = true;
    EXPECT_TRUE(d->SecureDesktop());
    EXPECT_TRUE(log.contains("Desktop nicht zugänglich: SetThreadDesktop(\"Winlogon\"): "));
    std::lock_guard lock(d.fake.mu);
    EXPECT_EQ(d.fake.closed, std::vector<std::string>{"Winlogon"});
}

// Typing 2000 characters takes seconds; a session's end closes the desktop
// meanwhile and must not wait for the rest of the text.
TEST(DesktopWorker, CloseStopsTypingAtTheNextCharacter_ThroughSeam) {
    FakeClock clock;
    test::fakeSystem fake;
    desktopCalls calls = fake.calls();
    std::shared_ptr<winDesktop> desk;
    std::thread closer;
    int pauses = 0;  // worker thread only
    calls.pause = [&](std::chrono::milliseconds) {
        if (++pauses != 3) return;
        closer = std::thread([&] { desk->Close(); });
        for (int i = 0; i < 5000 && !desk->closing(); ++i) Sleep(1);
    };
    desk = std::make_shared<winDesktop>(clock, calls);
    desk->start();
    auto typed = desk->TypeText(std::string(2000, 'a'));
    closer.join();
    ASSERT_FALSE(typed);
    EXPECT_EQ(typed.error().message(), desktopmsg::Closed);
    EXPECT_EQ(pauses, 3);
}

// Only a lower bound: how much longer a wait takes depends on the machine.
TEST(PreciseSleep, WaitsAtLeastTheGivenTime) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) preciseSleep(std::chrono::milliseconds(4));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
}

TEST(DesktopWorker, InputChecksTheDesktopAtMostEvery100ms) {
    fakeDesktop d;
    auto opened = [&] {
        std::lock_guard lock(d.fake.mu);
        return d.fake.opened;
    };
    const InputEvent move{.T = "mm"};
    ASSERT_TRUE(d->Input(move, {}));
    EXPECT_EQ(opened(), 1) << "the first request checks";
    d.clock.advance(std::chrono::milliseconds(50));
    ASSERT_TRUE(d->Input(move, {}));
    EXPECT_EQ(opened(), 1);
    d.clock.advance(std::chrono::nanoseconds(49'999'999));
    ASSERT_TRUE(d->Input(move, {}));
    EXPECT_EQ(opened(), 1);
    d.clock.advance(std::chrono::nanoseconds(1));
    ASSERT_TRUE(d->Input(move, {}));
    EXPECT_EQ(opened(), 2);
    // Forced checks ignore the interval.
    EXPECT_FALSE(d->SecureDesktop());
    EXPECT_EQ(opened(), 3);
}

TEST(DesktopWorker, AfterCloseRequestsFailAndClipboardSeqWorks) {
    auto d = *Open();
    d->Close();
    Frame f;
    struct Case {
        const char* what;
        Status st;
        const char* want;
    };
    auto status = [](auto r) { return r ? Status{} : Status(std::unexpected(r.error())); };
    const Case cases[] = {
        {"Capture", d->Capture(Monitor{.W = 1, .H = 1}, f), "desktop geschlossen"},
        {"Input", d->Input({.T = "mm"}, {}), "desktop geschlossen"},
        {"TypeText", d->TypeText("a"), "desktop geschlossen"},
        {"Monitors", status(d->Monitors()), "desktop geschlossen"},
        {"GetClipboard", status(d->GetClipboard()), "geschlossen"},
        {"ClipboardFiles", status(d->ClipboardFiles()), "geschlossen"},
        {"SetClipboard", d->SetClipboard("x"), "geschlossen"},
        {"SetClipboardFiles", d->SetClipboardFiles({"C:\\x"}), "geschlossen"},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.st) << c.what;
        EXPECT_EQ(c.st.error().message(), c.want) << c.what;
    }
    EXPECT_FALSE(d->SecureDesktop());
    d->Close();
    (void)d->ClipboardSeq();
    EXPECT_TRUE(f.Pix.empty());
}

TEST(DesktopWorker, ConcurrentCallersAllGetTheirOwnResult) {
    auto d = *Open();
    std::vector<std::thread> threads;
    std::atomic<int> failed = 0;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            Frame f;
            for (int j = 0; j < 10; ++j) {
                if (!d->Capture(Monitor{.W = 10 + i, .H = 10}, f) || f.W != 10 + i) ++failed;
                if (!d->Input({.T = "zz"}, {})) ++failed;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failed, 0);
    d->Close();
}

TEST(DPIAwareness, Version2FirstThenSystemWide_ThroughSeam) {
    struct Case {
        const char* what;
        bool v2exists;
        BOOL v2result;
        bool wantV1;
    };
    const Case cases[] = {
        {"v2 works", true, TRUE, false},
        {"v2 fails (as under Wine)", true, FALSE, true},
        {"v2 missing", false, FALSE, true},
    };
    for (const Case& c : cases) {
        DPI_AWARENESS_CONTEXT asked = nullptr;
        bool v1 = false;
        std::function<BOOL(DPI_AWARENESS_CONTEXT)> v2;
        if (c.v2exists) v2 = [&](DPI_AWARENESS_CONTEXT ctx) {
            asked = ctx;
            return c.v2result;
        };
        applyDPIAwareness(v2, [&] {
            v1 = true;
            return TRUE;
        });
        EXPECT_EQ(v1, c.wantV1) << c.what;
        if (c.v2exists) {
            EXPECT_EQ(asked, DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) << c.what;
        }
    }
}

TEST(DPIAwareness, SetDPIAwareFromManyThreadsLeavesTheProcessAware) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) threads.emplace_back([] { SetDPIAware(); });
    for (auto& t : threads) t.join();
    EXPECT_TRUE(IsProcessDPIAware());
}

}  // namespace
}  // namespace orlo
