// The window toolkit: geometry at several DPI values, the close box, the
// button, failed creation and message boxes on threads of their own.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "agent/ui/message_box.hpp"
#include "agent/ui/window.hpp"
#include "ui_test_support.hpp"

namespace orlo {
namespace {

using namespace uitest;

layout dialogLayout() {
    return {.title = "Prüfung – Fenster", .banner = false, .top = "oben", .big = "groß", .small = "klein",
            .button = "Knopf"};
}

layout bannerLayout() {
    return {.title = "Banner", .banner = true, .top = "oben", .big = "unbenutzt", .small = "klein", .button = "Trennen"};
}

SIZE clientSize(HWND hwnd) {
    RECT r{};
    GetClientRect(hwnd, &r);
    return {r.right, r.bottom};
}

TEST(UiScale, FollowsTheSystemDpi) {
    EXPECT_EQ(scaleForDpi(0), 1.0);
    EXPECT_EQ(scaleForDpi(96), 1.0);
    EXPECT_EQ(scaleForDpi(120), 1.25);
    EXPECT_EQ(scaleForDpi(144), 1.5);
    EXPECT_EQ(sc(17, 1.25), 21);
    EXPECT_EQ(sc(15, 1.25), 18);
}

struct dialogCase {
    double scale;
    SIZE client;
    int topFont, bigFont, normalFont;
    RECT button;  // left, top, right, bottom in the client area
};

class UiDialogGeometry : public ::testing::TestWithParam<dialogCase> {};

TEST_P(UiDialogGeometry, ClientAreaControlsAndFontsAreScaled) {
    const dialogCase c = GetParam();
    auto w = newWindowScaled(nullptr, nullptr, dialogLayout(), c.scale);
    ASSERT_NE(w->hwnd, nullptr);
    const SIZE client = clientSize(w->hwnd);
    EXPECT_EQ(client.cx, c.client.cx);
    EXPECT_EQ(client.cy, c.client.cy);
    EXPECT_EQ(fontHeight(w->top), c.topFont);
    EXPECT_EQ(fontHeight(w->big), c.bigFont);
    EXPECT_EQ(fontHeight(w->small), c.normalFont);
    EXPECT_EQ(fontHeight(w->button), c.normalFont);
    const RECT b = childRect(w->button);
    EXPECT_EQ(b.left, c.button.left);
    EXPECT_EQ(b.top, c.button.top);
    EXPECT_EQ(b.right, c.button.right);
    EXPECT_EQ(b.bottom, c.button.bottom);
    // Centred on the primary screen, and on top.
    RECT outer{};
    GetWindowRect(w->hwnd, &outer);
    EXPECT_EQ(outer.left, (GetSystemMetrics(SM_CXSCREEN) - (outer.right - outer.left)) / 2);
    EXPECT_EQ(outer.top, (GetSystemMetrics(SM_CYSCREEN) - (outer.bottom - outer.top)) / 2);
    EXPECT_TRUE(GetWindowLongPtrW(w->hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_EQ(textOf(w->hwnd), "Prüfung – Fenster");
    EXPECT_EQ(textOf(w->big), "groß");
    w->destroy();
    EXPECT_FALSE(IsWindow(w->hwnd));
}

INSTANTIATE_TEST_SUITE_P(
    Dpi, UiDialogGeometry,
    ::testing::Values(
        // 96 DPI: the button at x 130, y 232, 180 x 38.
        dialogCase{1.0, {440, 300}, -17, -40, -15, {130, 232, 310, 270}},
        // 120 DPI: 18.75 and 21.25 truncated; the button at 162, 290, 225 x 47.
        dialogCase{1.25, {550, 375}, -21, -50, -18, {162, 290, 387, 337}},
        dialogCase{1.5, {660, 450}, -25, -60, -22, {195, 348, 465, 405}}));

class UiBannerGeometry : public ::testing::TestWithParam<double> {};

TEST_P(UiBannerGeometry, SitsInTheTopRightCornerWithoutBigText) {
    const double scale = GetParam();
    auto w = newWindowScaled(nullptr, nullptr, bannerLayout(), scale);
    ASSERT_NE(w->hwnd, nullptr);
    RECT outer{};
    GetWindowRect(w->hwnd, &outer);
    const int margin = sc(16, scale);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN) - outer.right, margin);
    EXPECT_EQ(outer.top, margin);
    const SIZE client = clientSize(w->hwnd);
    EXPECT_EQ(client.cx, sc(330, scale));
    EXPECT_EQ(client.cy, sc(150, scale));
    EXPECT_EQ(w->big, nullptr);
    EXPECT_NE(w->small, nullptr);
    const RECT b = childRect(w->button);
    EXPECT_EQ(b.left, sc(90, scale));
    EXPECT_EQ(b.right - b.left, sc(150, scale));
    w->destroy();
}

INSTANTIATE_TEST_SUITE_P(Dpi, UiBannerGeometry, ::testing::Values(1.0, 1.25, 1.5));

TEST(UiWindow, SystemScaleIsUsedByDefault) {
    auto w = newWindow(nullptr, nullptr, dialogLayout());
    ASSERT_NE(w->hwnd, nullptr);
    const SIZE client = clientSize(w->hwnd);
    EXPECT_EQ(client.cx, sc(440, dpiScale()));
    EXPECT_EQ(client.cy, sc(300, dpiScale()));
    w->destroy();
}

TEST(UiWindow, CloseBoxWithoutCallbackLeavesTheWindow) {
    auto w = newWindow(nullptr, nullptr, dialogLayout());
    ASSERT_NE(w->hwnd, nullptr);
    // What the close box sends; returns once the window has handled it.
    SendMessageW(w->hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    SendMessageW(w->hwnd, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(w->hwnd));
    EXPECT_TRUE(IsWindowVisible(w->hwnd));
    EXPECT_FALSE(w->done.fired());
    w->destroy();
    EXPECT_TRUE(w->done.fired());
}

TEST(UiWindow, CloseAndButtonRunTheirCallbacksOffTheWindowThread) {
    std::atomic<int> closes{0}, clicks{0};
    std::atomic<DWORD> closeThread{0};
    auto w = newWindow([&] { ++clicks; },
                       [&] {
                           closeThread = GetCurrentThreadId();
                           ++closes;
                       },
                       dialogLayout());
    ASSERT_NE(w->hwnd, nullptr);
    const DWORD windowThread = GetWindowThreadProcessId(w->hwnd, nullptr);
    SendMessageW(w->hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    ASSERT_TRUE(eventually([&] { return closes == 1; }));
    EXPECT_NE(closeThread.load(), windowThread);
    EXPECT_TRUE(IsWindowVisible(w->hwnd)) << "the close box must not close the window";

    SendMessageW(w->button, BM_CLICK, 0, 0);
    EXPECT_TRUE(eventually([&] { return clicks == 1; }));

    // A new text and callback; an empty callback makes clicks do nothing.
    std::atomic<int> others{0};
    w->setButton("Anders", [&] { ++others; });
    EXPECT_EQ(textOf(w->button), "Anders");
    SendMessageW(w->button, BM_CLICK, 0, 0);
    EXPECT_TRUE(eventually([&] { return others == 1; }));
    w->setButton("Leer", nullptr);
    SendMessageW(w->button, BM_CLICK, 0, 0);
    EXPECT_TRUE(staysFalse([&] { return clicks + others != 2; }));
    EXPECT_TRUE(IsWindowEnabled(w->button));

    setText(w->small, "Zweite Zeile\nmit Ümlaut");
    EXPECT_EQ(textOf(w->small), "Zweite Zeile\nmit Ümlaut");
    setText(nullptr, "nichts");
    w->destroy();
}

TEST(UiWindow, CallbackMayDestroyItsWindow) {
    std::shared_ptr<window> w;
    std::mutex mu;
    w = newWindow(nullptr,
                  [&] {
                      std::lock_guard lock(mu);
                      w->destroy();
                  },
                  dialogLayout());
    ASSERT_NE(w->hwnd, nullptr);
    PostMessageW(w->hwnd, WM_CLOSE, 0, 0);
    EXPECT_TRUE(w->done.waitFor(std::chrono::seconds(10)));
    std::lock_guard lock(mu);
    EXPECT_FALSE(IsWindow(w->hwnd));
}

// Runs in a child: the class that makes creation fail stays taken.
void failedCreationIsHarmless() {
    if (!takeClassRefusingWindows(L"OrloSupportWindow")) std::exit(3);
    std::atomic<int> clicks{0};
    auto w = newWindow([&] { ++clicks; }, [] {}, dialogLayout());
    if (w->hwnd != nullptr || w->top || w->big || w->small || w->button) std::exit(4);
    if (!w->done.fired()) std::exit(5);
    setText(w->small, "ignoriert");
    w->setButton("Neu", [] {});
    w->destroy();
    std::exit(0);
}

TEST(UiWindowDeathTest, FailedCreationReturnsAndLaterCallsAreHarmless) {
    EXPECT_EXIT(failedCreationIsHarmless(), ::testing::ExitedWithCode(0), "");
}

TEST(UiMessage, TwoBoxesAtOnceEachOnItsOwnThread) {
    std::atomic<int> first{0}, second{0};
    std::jthread a([&] { first = Message("Erste Meldung: Größe ändern", false); });
    std::jthread b([&] { second = Message("Zweite Meldung\n\nFehler – Ursache", true); });
    const answerOpenBoxes answerAtEnd;
    const auto boxes = waitForBoxes(2);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_NE(boxes[0].thread, boxes[1].thread);
    for (const auto& box : boxes) {
        EXPECT_EQ(box.caption, "Orlo Support");
        EXPECT_NE(box.thread, GetCurrentThreadId());
        EXPECT_EQ(GetWindow(box.hwnd, GW_OWNER), nullptr);
    }
    const bool firstIsA = boxes[0].text.starts_with("Erste");
    EXPECT_EQ(boxes[firstIsA ? 0 : 1].text, "Erste Meldung: Größe ändern");
    EXPECT_EQ(boxes[firstIsA ? 1 : 0].text, "Zweite Meldung\n\nFehler – Ursache");
    // Both wait until each is answered.
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
    for (const auto& box : boxes) press(box.hwnd, IDOK);
    EXPECT_TRUE(eventually([&] { return first == IDOK && second == IDOK; }));
}

TEST(UiMessage, OwnThreadReturnsTheResult) {
    const DWORD caller = GetCurrentThreadId();
    std::uintptr_t other = onOwnThread([] { return static_cast<std::uintptr_t>(GetCurrentThreadId()); });
    EXPECT_NE(other, caller);
    EXPECT_EQ(onOwnThread([] { return ~std::uintptr_t{0}; }), ~std::uintptr_t{0});
}

TEST(UiMessage, TextsBecomeUtf16) {
    EXPECT_EQ(u16("Größe – …"), u"Größe – …");
    EXPECT_EQ(u16(std::string("vor\0nach", 8)), u"vor");
    EXPECT_EQ(u16(""), u"");
}

}  // namespace
}  // namespace orlo
