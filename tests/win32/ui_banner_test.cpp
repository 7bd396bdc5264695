// The session banner as a real window: its corner place and texts, the timed
// minimise, the close box and "Trennen".
#include <gtest/gtest.h>

#include <atomic>

#include "agent/ui/banner_ui.hpp"
#include "base/fake_clock.hpp"
#include "ui_test_support.hpp"

namespace orlo {
namespace {

using namespace std::chrono_literals;
using namespace uitest;

HWND banner() { return windowOf(GetCurrentProcessId(), L"OrloSupportWindow"); }

TEST(BannerWindow, ShowsTechniciansInTheTopRightCornerAndMinimisesAfterFourSeconds) {
    FakeClock clock;
    auto ui = std::make_shared<BannerUI>(clock);
    ui->SetCode("123456789", std::nullopt);
    ui->SetStatus("Verbunden mit dem Fernwartungsserver.");
    EXPECT_TRUE(staysFalse([] { return banner() != nullptr; })) << "no window before a technician connects";

    std::atomic<int> ended{0};
    ui->SessionsChanged({"Anna"}, [&] { ++ended; });
    HWND w = nullptr;
    ASSERT_TRUE(eventually([&] { return (w = banner()) != nullptr; }));
    EXPECT_EQ(textOf(w), "Fernwartung aktiv – Orlo Support");
    const std::vector<std::string> texts = childTexts(w);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], "Fernwartung aktiv");
    EXPECT_TRUE(texts[1].starts_with("Techniker: Anna\nseit ")) << texts[1];
    EXPECT_TRUE(texts[1].ends_with(" Uhr")) << texts[1];
    EXPECT_EQ(texts[2], "Trennen");
    RECT r{};
    GetWindowRect(w, &r);
    EXPECT_GT(r.left, GetSystemMetrics(SM_CXSCREEN) / 2) << "top-right corner";
    EXPECT_LT(r.top, GetSystemMetrics(SM_CYSCREEN) / 4);
    EXPECT_NE(GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    EXPECT_FALSE(IsIconic(w));

    clock.advance(4s);
    EXPECT_TRUE(eventually([&] { return IsIconic(w) != 0; }));

    // A further technician brings it back for another 4 seconds.
    ui->SessionsChanged({"Anna", "Ben"}, [&] { ++ended; });
    EXPECT_TRUE(eventually([&] { return IsIconic(w) == 0; }));
    EXPECT_TRUE(childTexts(w)[1].starts_with("Techniker (2): Anna und Ben\nseit "));
    clock.advance(4s);
    EXPECT_TRUE(eventually([&] { return IsIconic(w) != 0; }));

    SendMessageW(FindWindowExW(w, nullptr, L"BUTTON", nullptr), BM_CLICK, 0, 0);
    EXPECT_TRUE(eventually([&] { return ended == 1; }));

    ui->SessionsChanged({}, [] {});
    EXPECT_FALSE(IsWindow(w));
}

TEST(BannerWindow, CloseBoxMinimisesInsteadOfClosing) {
    FakeClock clock;
    auto ui = std::make_shared<BannerUI>(clock);
    ui->SessionsChanged({"Anna"}, [] {});
    HWND w = nullptr;
    ASSERT_TRUE(eventually([&] { return (w = banner()) != nullptr; }));
    PostMessageW(w, WM_CLOSE, 0, 0);
    EXPECT_TRUE(eventually([&] { return IsIconic(w) != 0; }));
    EXPECT_TRUE(IsWindow(w));
    ui->SessionsChanged({}, [] {});
}

}  // namespace
}  // namespace orlo
