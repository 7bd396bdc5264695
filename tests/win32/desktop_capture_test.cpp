// Monitors and screen capture against the real (Xvfb) screen.
#include <gtest/gtest.h>

#include "agent/desktop/desktop_windows.hpp"
#include "desktop_test_window.hpp"

namespace orlo {
namespace {

using test::testWindow;

constexpr int winX = 200, winY = 200, winW = 200, winH = 100;

struct bgr {
    std::uint8_t b, g, r;
    bool operator==(const bgr&) const = default;
};

bgr pixel(const Frame& f, int x, int y) {
    const std::uint8_t* p = f.Pix.data() + y * f.Stride + 4 * x;
    return {p[0], p[1], p[2]};
}

constexpr bgr red{0, 0, 255}, blue{255, 0, 0};

bgr expected(int x) { return x < winW / 2 ? red : blue; }

class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto d = Open();
        ASSERT_TRUE(d);
        desktop = *d;
        win = std::make_unique<testWindow>(winX, winY, winW, winH);
        // Keep the pointer out of the window unless a case wants it there.
        SetCursorPos(1900, 1060);
        ASSERT_TRUE(test::eventually([&] { return capture(frame) && pixel(frame, 10, 10) == red; }))
            << "test window never showed";
    }
    void TearDown() override {
        win.reset();
        if (desktop) desktop->Close();
    }

    bool capture(Frame& f) { return desktop->Capture(area, f).has_value(); }
    winDesktop& impl() { return dynamic_cast<winDesktop&>(*desktop); }

    // Pixels that differ from the painted window.
    std::vector<POINT> changed(const Frame& f) {
        std::vector<POINT> out;
        for (int y = 0; y < winH; ++y)
            for (int x = 0; x < winW; ++x)
                if (pixel(f, x, y) != expected(x)) out.push_back({x, y});
        return out;
    }

    const Monitor area{.X = winX, .Y = winY, .W = winW, .H = winH};
    std::shared_ptr<Desktop> desktop;
    std::unique_ptr<testWindow> win;
    Frame frame;
};

TEST_F(CaptureTest, WindowOfKnownColoursIsCopiedPixelExact) {
    ASSERT_TRUE(desktop->Capture(area, frame));
    EXPECT_EQ(frame.W, winW);
    EXPECT_EQ(frame.H, winH);
    EXPECT_EQ(frame.Stride, 4 * winW);
    EXPECT_EQ(frame.Pix.size(), static_cast<std::size_t>(4 * winW * winH));
    EXPECT_TRUE(changed(frame).empty());
    // Half a window further left: the left quarter shows what lies beside
    // the window, the rest the window itself.
    Frame shifted;
    ASSERT_TRUE(desktop->Capture(Monitor{.X = winX - 50, .Y = winY, .W = winW, .H = winH}, shifted));
    EXPECT_EQ(pixel(shifted, 60, 5), red);
    EXPECT_EQ(pixel(shifted, 160, 5), blue);
}

TEST_F(CaptureTest, CursorIsDrawnAtItsHotspot) {
    SetCursorPos(winX + 50, winY + 50);
    Frame f;
    ASSERT_TRUE(test::eventually([&] { return capture(f) && !changed(f).empty(); })) << "no cursor drawn";
    ICONINFO icon{};
    CURSORINFO ci{.cbSize = sizeof(CURSORINFO)};
    ASSERT_TRUE(GetCursorInfo(&ci));
    ASSERT_TRUE(GetIconInfo(ci.hCursor, &icon));
    if (icon.hbmMask) DeleteObject(icon.hbmMask);
    if (icon.hbmColor) DeleteObject(icon.hbmColor);
    // Every changed pixel lies in the cursor's box, which starts at the
    // pointer minus the hotspot.
    const int left = 50 - static_cast<int>(icon.xHotspot), top = 50 - static_cast<int>(icon.yHotspot);
    const int size = GetSystemMetrics(SM_CXCURSOR);
    for (POINT p : changed(f)) {
        EXPECT_GE(p.x, left);
        EXPECT_GE(p.y, top);
        EXPECT_LT(p.x, left + size);
        EXPECT_LT(p.y, top + size);
    }
}

TEST_F(CaptureTest, SameSizeReusesBuffersOtherSizeMakesNew) {
    ASSERT_TRUE(desktop->Capture(area, frame));
    const int made = impl().bitmapsMade();
    const std::uint8_t* pix = frame.Pix.data();
    ASSERT_TRUE(desktop->Capture(area, frame));
    EXPECT_EQ(impl().bitmapsMade(), made);
    EXPECT_EQ(frame.Pix.data(), pix);

    ASSERT_TRUE(desktop->Capture(Monitor{.X = winX, .Y = winY, .W = 50, .H = 40}, frame));
    EXPECT_EQ(impl().bitmapsMade(), made + 1);
    EXPECT_EQ(frame.Stride, 200);
    EXPECT_EQ(pixel(frame, 49, 39), red);
}

TEST_F(CaptureTest, SizeNotPositiveIsAnInvalidMonitorAndLeavesTheFrame) {
    ASSERT_TRUE(desktop->Capture(area, frame));
    const FramePixels before = frame.Pix;
    for (Monitor m : {Monitor{.W = 0, .H = 10}, Monitor{.W = 10, .H = -1}}) {
        auto st = desktop->Capture(m, frame);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().message(), "ungültiger Monitor");
        EXPECT_EQ(frame.W, winW);
        EXPECT_EQ(frame.Pix, before);
    }
}

TEST(Monitors, TheXvfbScreenIsOnePrimaryMonitor) {
    auto d = Open();
    ASSERT_TRUE(d);
    auto list = (*d)->Monitors();
    ASSERT_TRUE(list) << list.error().message();
    ASSERT_EQ(list->size(), 1u);
    const Monitor& m = list->front();
    EXPECT_EQ(m.Index, 0);
    EXPECT_EQ(m.X, 0);
    EXPECT_EQ(m.Y, 0);
    EXPECT_EQ(m.W, 1920);
    EXPECT_EQ(m.H, 1080);
    EXPECT_TRUE(m.Primary);
    EXPECT_FALSE(m.Name.empty());
    (*d)->Close();
}

// Sessions list their monitors at the same time; no list may gain another's
// entries.
TEST(Monitors, ConcurrentDesktopsKeepTheirListsApart) {
    std::vector<std::shared_ptr<Desktop>> desktops;
    for (int i = 0; i < 3; ++i) desktops.push_back(*Open());
    std::vector<std::thread> threads;
    std::atomic<int> wrong = 0;
    for (auto& d : desktops) {
        threads.emplace_back([&wrong, d] {
            for (int j = 0; j < 30; ++j) {
                auto list = d->Monitors();
                if (!list || list->size() != 1) ++wrong;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong, 0);
    for (auto& d : desktops) d->Close();
}

}  // namespace
}  // namespace orlo
