// Input injection: the records handed to SendInput, and real delivery to a
// window.
#include <gtest/gtest.h>
#include <windows.h>
#include <windowsx.h>

#include "agent/desktop/desktop_windows.hpp"
#include "base/utf.hpp"
#include "desktop_fakes.hpp"
#include "desktop_test_window.hpp"

namespace orlo {
namespace {

using test::fakeDesktop;

struct rec {
    DWORD type;
    WORD scan;   // keyboard: wScan
    DWORD flags;
    LONG data;   // mouse: mouseData
    WORD vk;     // keyboard: wVk, checked only where it is meant (sent by virtual key)
};

rec of(const INPUT& in) {
    if (in.type == INPUT_KEYBOARD) return {in.type, in.ki.wScan, in.ki.dwFlags, 0, in.ki.wVk};
    return {in.type, 0, in.mi.dwFlags, static_cast<LONG>(in.mi.mouseData), 0};
}

TEST(InputRecords, EventsBecomeTheseRecords) {
    struct Case {
        const char* what;
        InputEvent ev;
        Monitor m;
        std::vector<std::string> events;  // cursor moves and sends, in order
        std::vector<rec> records;
    };
    const Monitor origin{};
    const std::vector<Case> cases = {
        {"kd KeyA", {.T = "kd", .C = "KeyA"}, origin, {"send"}, {{INPUT_KEYBOARD, 0x1E, 0x0008, 0, 0}}},
        {"ku ArrowLeft", {.T = "ku", .C = "ArrowLeft"}, origin, {"send"}, {{INPUT_KEYBOARD, 0x4B, 0x000B, 0, 0}}},
        {"kd NumpadEnter", {.T = "kd", .C = "NumpadEnter"}, origin, {"send"}, {{INPUT_KEYBOARD, 0x1C, 0x0009, 0, 0}}},
        {"kd AudioVolumeUp", {.T = "kd", .C = "AudioVolumeUp"}, origin, {"send"}, {{INPUT_KEYBOARD, 0, 0, 0, 0xAF}}},
        {"ku Pause", {.T = "ku", .C = "Pause"}, origin, {"send"}, {{INPUT_KEYBOARD, 0, 0x0002, 0, 0x13}}},
        {"md right on a second monitor", {.T = "md", .X = 10, .Y = 20, .B = 2}, {.X = 1920, .W = 1920, .H = 1080},
         {"cursor 1930,20", "send"}, {{INPUT_MOUSE, 0, 0x0008, 0, 0}}},
        {"mu left", {.T = "mu", .X = 1, .Y = 2, .B = 0}, {.X = -100, .Y = -50}, {"cursor -99,-48", "send"},
         {{INPUT_MOUSE, 0, 0x0004, 0, 0}}},
        {"md middle", {.T = "md", .B = 1}, origin, {"cursor 0,0", "send"}, {{INPUT_MOUSE, 0, 0x0020, 0, 0}}},
        {"mu middle", {.T = "mu", .B = 1}, origin, {"cursor 0,0", "send"}, {{INPUT_MOUSE, 0, 0x0040, 0, 0}}},
        {"mm", {.T = "mm", .X = 5, .Y = 6}, {.X = 10, .Y = 20}, {"cursor 15,26"}, {}},
        {"md button 3 only moves", {.T = "md", .X = 5, .Y = 6, .B = 3}, origin, {"cursor 5,6"}, {}},
        {"wheel both axes", {.T = "wh", .DX = -120, .DY = 120}, origin, {"send"},
         {{INPUT_MOUSE, 0, 0x0800, -120, 0}, {INPUT_MOUSE, 0, 0x1000, -120, 0}}},
        {"wheel horizontal only", {.T = "wh", .DX = 240}, origin, {"send"}, {{INPUT_MOUSE, 0, 0x1000, 240, 0}}},
        {"wheel zero", {.T = "wh"}, origin, {}, {}},
        {"unknown key", {.T = "kd", .C = "KeyÄ"}, origin, {}, {}},
        {"three-letter type", {.T = "mmx", .X = 1}, origin, {}, {}},
        {"other type", {.T = "zz"}, origin, {}, {}},
        {"empty type", {}, origin, {}, {}},
    };
    for (const Case& c : cases) {
        fakeDesktop d;
        auto st = d->Input(c.ev, c.m);
        ASSERT_TRUE(st) << c.what << ": " << st.error().message();
        std::lock_guard lock(d.fake.mu);
        EXPECT_EQ(d.fake.events, c.events) << c.what;
        std::vector<rec> got;
        for (const auto& call : d.fake.sent)
            for (const INPUT& in : call) got.push_back(of(in));
        ASSERT_EQ(got.size(), c.records.size()) << c.what;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].type, c.records[i].type) << c.what;
            EXPECT_EQ(got[i].scan, c.records[i].scan) << c.what;
            EXPECT_EQ(got[i].flags, c.records[i].flags) << c.what;
            EXPECT_EQ(got[i].data, c.records[i].data) << c.what;
            if (c.records[i].vk != 0) {
                EXPECT_EQ(got[i].vk, c.records[i].vk) << c.what;
            }
        }
    }
}

TEST(InputRecords, NothingAcceptedIsSendInputError) {
    fakeDesktop d;
    d.fake.accepted = 0;
    auto st = d->Input({.T = "kd", .C = "KeyA"}, {});
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message().starts_with("SendInput: ")) << st.error().message();
    // Fewer accepted than sent is no failure.
    d.fake.accepted = 1;
    EXPECT_TRUE(d->Input({.T = "wh", .DX = 1, .DY = 1}, {}));
}

TEST(TypeTextRecords, CrLfIsOneEnterAndEachCharacterIsOneCallAndAPause) {
    fakeDesktop d;
    ASSERT_TRUE(d->TypeText("a\r\nb"));
    std::lock_guard lock(d.fake.mu);
    EXPECT_EQ(d.fake.events, (std::vector<std::string>{"send", "pause 4", "send", "pause 4", "send", "pause 4"}));
    ASSERT_EQ(d.fake.sent.size(), 3u);
    const INPUT& enterDown = d.fake.sent[1][0];
    EXPECT_EQ(enterDown.ki.dwFlags, static_cast<DWORD>(KEYEVENTF_SCANCODE));
    EXPECT_EQ(enterDown.ki.wScan, MapVirtualKeyW(VK_RETURN, MAPVK_VK_TO_VSC));
    EXPECT_EQ(d.fake.sent[1][1].ki.dwFlags, static_cast<DWORD>(KEYEVENTF_SCANCODE | KEYEVENTF_KEYUP));
}

TEST(TypeTextRecords, UnicodeRecordsForCharactersWithoutKey) {
    fakeDesktop d;
    d.fake.accepted = 1000;
    ASSERT_TRUE(d->TypeText("\U0001F600"));
    std::lock_guard lock(d.fake.mu);
    ASSERT_EQ(d.fake.sent.size(), 1u);
    const auto& list = d.fake.sent[0];
    ASSERT_EQ(list.size(), 4u);
    const WORD units[] = {0xD83D, 0xD83D, 0xDE00, 0xDE00};
    const DWORD flags[] = {0x0004, 0x0006, 0x0004, 0x0006};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(list[i].ki.wVk, 0);
        EXPECT_EQ(list[i].ki.wScan, units[i]);
        EXPECT_EQ(list[i].ki.dwFlags, flags[i]);
    }
}

TEST(TypeTextRecords, FailureStopsAndKeepsWhatWasTyped) {
    fakeDesktop d;
    ASSERT_TRUE(d->TypeText("a"));
    d.fake.accepted = 0;
    auto st = d->TypeText("bc");
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message().starts_with("SendInput: "));
    std::lock_guard lock(d.fake.mu);
    EXPECT_EQ(d.fake.sent.size(), 2u);  // "a", then the failed "b"; "c" never sent
}

// Real delivery: the events reach the window under the pointer and the one
// with the keyboard focus.
class InputDelivery : public ::testing::Test {
protected:
    void SetUp() override {
        desktop = *Open();
        win = std::make_unique<test::testWindow>(300, 300, 400, 300);
        win->activate();
        ASSERT_TRUE(test::eventually([&] { return GetForegroundWindow() == win->hwnd(); }));
        win->clear();
    }
    void TearDown() override {
        win.reset();
        desktop->Close();
    }

    std::vector<UINT> messages(const std::vector<UINT>& kinds) {
        std::vector<UINT> out;
        for (const auto& m : win->messages())
            for (UINT k : kinds)
                if (m.msg == k) out.push_back(m.msg);
        return out;
    }

    std::shared_ptr<Desktop> desktop;
    std::unique_ptr<test::testWindow> win;
    const Monitor monitor{.X = 300, .Y = 300, .W = 400, .H = 300};
};

TEST_F(InputDelivery, MouseButtonsAndWheelsReachTheWindow) {
    const InputEvent events[] = {
        {.T = "mm", .X = 40, .Y = 30},         {.T = "md", .X = 40, .Y = 30, .B = 0},
        {.T = "mu", .X = 40, .Y = 30, .B = 0}, {.T = "md", .X = 41, .Y = 31, .B = 2},
        {.T = "mu", .X = 41, .Y = 31, .B = 2}, {.T = "md", .X = 42, .Y = 32, .B = 1},
        {.T = "mu", .X = 42, .Y = 32, .B = 1}, {.T = "wh", .DX = 120, .DY = 120},
    };
    for (const InputEvent& ev : events) ASSERT_TRUE(desktop->Input(ev, monitor));
    const std::vector<UINT> want = {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONDOWN, WM_RBUTTONUP,
                                    WM_MBUTTONDOWN, WM_MBUTTONUP, WM_MOUSEWHEEL,  WM_MOUSEHWHEEL};
    const std::vector<UINT>& kinds = want;
    ASSERT_TRUE(test::eventually([&] { return messages(kinds).size() >= want.size(); }));
    EXPECT_EQ(messages(kinds), want);
    for (const auto& m : win->messages()) {
        if (m.msg == WM_LBUTTONDOWN) {
            EXPECT_EQ(GET_X_LPARAM(m.lParam), 40);
            EXPECT_EQ(GET_Y_LPARAM(m.lParam), 30);
        }
        if (m.msg == WM_MOUSEWHEEL) {
            EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(m.wParam), -120);
        }
        if (m.msg == WM_MOUSEHWHEEL) {
            EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(m.wParam), 120);
        }
    }
}

TEST_F(InputDelivery, KeysReachTheFocusedWindow) {
    for (const char* t : {"kd", "ku"}) ASSERT_TRUE(desktop->Input({.T = t, .C = "KeyA"}, monitor));
    ASSERT_TRUE(desktop->Input({.T = "kd", .C = "ArrowLeft"}, monitor));
    ASSERT_TRUE(desktop->Input({.T = "ku", .C = "ArrowLeft"}, monitor));
    ASSERT_TRUE(test::eventually([&] { return messages({WM_KEYUP}).size() >= 2; }));
    std::vector<std::pair<UINT, WPARAM>> keys;
    for (const auto& m : win->messages())
        if (m.msg == WM_KEYDOWN || m.msg == WM_KEYUP || m.msg == WM_CHAR) keys.emplace_back(m.msg, m.wParam);
    const std::vector<std::pair<UINT, WPARAM>> want = {
        {WM_KEYDOWN, 'A'}, {WM_CHAR, 'a'}, {WM_KEYUP, 'A'}, {WM_KEYDOWN, VK_LEFT}, {WM_KEYUP, VK_LEFT}};
    EXPECT_EQ(keys, want);
}

TEST_F(InputDelivery, TypedTextArrivesAsCharactersInOrder) {
    const std::string text = "Grüße €\r\nA\tb";
    ASSERT_TRUE(desktop->TypeText(text));
    std::u16string want = u"Grüße €\rA\tb";  // Enter gives a carriage return
    std::u16string got;
    ASSERT_TRUE(test::eventually([&] {
        got.clear();
        for (const auto& m : win->messages())
            if (m.msg == WM_CHAR) got += static_cast<char16_t>(m.wParam);
        return got.size() >= want.size();
    }));
    EXPECT_EQ(fromUtf16(got), fromUtf16(want));
}

}  // namespace
}  // namespace orlo
