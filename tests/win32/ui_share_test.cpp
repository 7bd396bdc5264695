// The share viewer: fitting the picture, painting with black bars, and the
// ways the window closes.
#include <gtest/gtest.h>

#include <atomic>

#include "agent/ui/message_box.hpp"
#include "agent/ui/share_view.hpp"
#include "ui_test_support.hpp"

namespace orlo {
namespace {

using namespace uitest;

struct fitCase {
    int w, h, cw, ch;
    picturePlace expected;
};

class ShareFit : public ::testing::TestWithParam<fitCase> {};

TEST_P(ShareFit, KeepsTheAspectRatioCentred) {
    const fitCase c = GetParam();
    const picturePlace p = fitPicture(c.w, c.h, c.cw, c.ch);
    EXPECT_EQ(p.x0, c.expected.x0);
    EXPECT_EQ(p.y0, c.expected.y0);
    EXPECT_EQ(p.dw, c.expected.dw);
    EXPECT_EQ(p.dh, c.expected.dh);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ShareFit,
    ::testing::Values(fitCase{1920, 1080, 1344, 756, {0, 0, 1344, 756}},    // same ratio: no bars
                      fitCase{1280, 1024, 1600, 900, {237, 0, 1125, 900}},  // bars left and right
                      fitCase{1600, 400, 800, 600, {0, 200, 800, 200}},     // bars above and below
                      fitCase{1, 1, 1, 1, {0, 0, 1, 1}},
                      // 64-bit products: no overflow for the largest pictures.
                      fitCase{8192, 8192, 65535, 65535, {0, 0, 65535, 65535}}));

constexpr const wchar_t* kViewClass = L"OrloSupportShareView";

HWND viewer() { return FindWindowW(kViewClass, nullptr); }

// A picture whose left half is red and right half blue.
RGBAImage halves(int w, int h) {
    RGBAImage img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = img.Pix.data() + (static_cast<std::size_t>(y) * w + x) * 4;
            p[x < w / 2 ? 0 : 2] = 255;
            p[3] = 255;
        }
    }
    return img;
}

constexpr COLORREF kBlack = RGB(0, 0, 0), kRed = RGB(255, 0, 0), kBlue = RGB(0, 0, 255);

class ShareViewerTest : public ::testing::Test {
protected:
    void TearDown() override { shareStop(); }

    // Gives the open viewer a client area of cw x ch at the screen's origin.
    void resizeClient(HWND hwnd, int cw, int ch) {
        RECT r{0, 0, cw, ch};
        AdjustWindowRectEx(&r, GetWindowLongW(hwnd, GWL_STYLE), FALSE, GetWindowLongW(hwnd, GWL_EXSTYLE));
        SetWindowPos(hwnd, HWND_TOP, 0, 0, r.right - r.left, r.bottom - r.top, SWP_SHOWWINDOW);
        SetForegroundWindow(hwnd);
    }
    // The colour shown at client point (x, y).
    COLORREF at(HWND hwnd, int x, int y) {
        POINT p{x, y};
        ClientToScreen(hwnd, &p);
        return screenPixel(p.x, p.y);
    }
    bool shows(HWND hwnd, const std::vector<std::pair<int, COLORREF>>& row, int y) {
        for (const auto& [x, colour] : row) {
            if (at(hwnd, x, y) != colour) return false;
        }
        return true;
    }

    std::atomic<int> closes{0};
};

TEST_F(ShareViewerTest, FrameWithoutViewerDoesNothing) {
    shareFrame(halves(64, 64));
    shareStop();
    EXPECT_EQ(viewer(), nullptr);
}

TEST_F(ShareViewerTest, OpensCentredAtSevenTenthsOfTheScreen) {
    shareStart("Anna Müller", [this] { ++closes; });
    HWND hwnd = viewer();
    ASSERT_NE(hwnd, nullptr);
    EXPECT_EQ(uitest::textOf(hwnd), "Bildschirm von Anna Müller – Orlo Support");
    const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
    RECT r{};
    GetWindowRect(hwnd, &r);
    EXPECT_EQ(r.right - r.left, sw * 7 / 10);
    EXPECT_EQ(r.bottom - r.top, sh * 7 / 10);
    EXPECT_EQ(r.left, (sw - sw * 7 / 10) / 2);
    EXPECT_EQ(r.top, (sh - sh * 7 / 10) / 2);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)) & (WS_OVERLAPPEDWINDOW | WS_VISIBLE),
              static_cast<DWORD>(WS_OVERLAPPEDWINDOW | WS_VISIBLE));
}

TEST_F(ShareViewerTest, PaintsBlackBarsBesideThePicture) {
    shareStart("Anna", [this] { ++closes; });
    HWND hwnd = viewer();
    ASSERT_NE(hwnd, nullptr);
    resizeClient(hwnd, 1600, 900);
    RECT client{};
    GetClientRect(hwnd, &client);
    ASSERT_EQ(client.right, 1600);
    ASSERT_EQ(client.bottom, 900);
    // No picture yet: all black.
    EXPECT_TRUE(eventually([&] { return shows(hwnd, {{5, kBlack}, {800, kBlack}, {1595, kBlack}}, 450); }));

    // 1280 x 1024 is drawn 1125 x 900 at x 237: bars 0-237 and 1362-1600.
    shareFrame(halves(1280, 1024));
    EXPECT_TRUE(eventually([&] {
        return shows(hwnd,
                     {{5, kBlack}, {230, kBlack}, {245, kRed}, {780, kRed}, {820, kBlue}, {1355, kBlue},
                      {1370, kBlack}, {1595, kBlack}},
                     450);
    }));
    EXPECT_EQ(at(hwnd, 500, 2), kRed);
    EXPECT_EQ(at(hwnd, 1000, 897), kBlue);

    // A new size: the buffer follows, 400 x 400 is drawn 900 x 900 at x 350.
    shareFrame(halves(400, 400));
    EXPECT_TRUE(eventually([&] {
        return shows(hwnd, {{300, kBlack}, {360, kRed}, {790, kRed}, {810, kBlue}, {1240, kBlue}, {1260, kBlack}},
                     450);
    }));
    EXPECT_EQ(closes, 0);
}

TEST_F(ShareViewerTest, CloseBoxRunsOnCloseOnceAndLaterStopReturns) {
    shareStart("Anna", [this] { ++closes; });
    HWND hwnd = viewer();
    ASSERT_NE(hwnd, nullptr);
    SendMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(eventually([&] { return closes == 1; }));
    EXPECT_TRUE(eventually([&] { return !IsWindow(hwnd); }));
    shareStop();
    shareFrame(halves(8, 8));
    EXPECT_TRUE(staysFalse([&] { return closes != 1; }));
}

TEST_F(ShareViewerTest, StopClosesWithoutOnClose) {
    shareStart("Anna", [this] { ++closes; });
    HWND hwnd = viewer();
    ASSERT_NE(hwnd, nullptr);
    shareStop();
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(viewer(), nullptr);
    EXPECT_TRUE(staysFalse([&] { return closes != 0; }));
}

// Runs in a child: the class that makes creation fail stays taken.
void failedViewerIsHarmless() {
    if (!takeClassRefusingWindows(kViewClass)) std::exit(3);
    std::atomic<int> closes{0};
    shareStart("Anna", [&] { ++closes; });
    if (viewer() != nullptr) std::exit(4);
    shareFrame(halves(64, 64));  // dropped
    shareStop();                 // returns at once
    shareStart("Ben", [&] { ++closes; });
    shareStop();
    std::exit(closes == 0 ? 0 : 5);
}

TEST(ShareViewerDeathTest, FailedCreationDropsPicturesAndStopReturns) {
    EXPECT_EXIT(failedViewerIsHarmless(), ::testing::ExitedWithCode(0), "");
}

HWND viewerTitled(const std::string& tech) {
    const std::u16string title = u16("Bildschirm von " + tech + " – Orlo Support");
    return FindWindowW(kViewClass, reinterpret_cast<const wchar_t*>(title.c_str()));
}

// Two sessions share at once: each has its window, and one's stop, pictures
// and close box leave the other's alone.
TEST_F(ShareViewerTest, ViewersOfTwoSessionsAreSeparate) {
    ShareWindow anna, ben;
    std::atomic<int> annaCloses{0}, benCloses{0};
    anna.ShareStart("Anna", [&] { ++annaCloses; });
    ben.ShareStart("Ben", [&] { ++benCloses; });
    HWND annas = viewerTitled("Anna"), bens = viewerTitled("Ben");
    ASSERT_NE(annas, nullptr);
    ASSERT_NE(bens, nullptr);
    EXPECT_NE(annas, bens);

    PostMessageW(bens, WM_CLOSE, 0, 0);
    EXPECT_TRUE(eventually([&] { return benCloses == 1; }));
    EXPECT_TRUE(IsWindow(annas));
    anna.ShareFrame(halves(8, 8));
    ben.ShareFrame(halves(8, 8));  // its window is gone: dropped
    anna.ShareStop();
    EXPECT_FALSE(IsWindow(annas));
    EXPECT_TRUE(staysFalse([&] { return annaCloses != 0 || benCloses != 1; }));
}

TEST_F(ShareViewerTest, SecondStartReplacesTheFirstWithoutItsOnClose) {
    std::atomic<int> second{0};
    shareStart("Anna", [this] { ++closes; });
    HWND first = viewer();
    ASSERT_NE(first, nullptr);
    shareStart("Ben", [&] { ++second; });
    EXPECT_FALSE(IsWindow(first));
    HWND now = viewer();
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(uitest::textOf(now), "Bildschirm von Ben – Orlo Support");
    PostMessageW(now, WM_CLOSE, 0, 0);
    EXPECT_TRUE(eventually([&] { return second == 1; }));
    EXPECT_TRUE(staysFalse([&] { return closes != 0; }));
}

}  // namespace
}  // namespace orlo
