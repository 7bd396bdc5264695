// The quick-mode dialog through the UI calls of the server link, the consent
// question and the notices.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "agent/ui/quick_window.hpp"
#include "agent/ui/window.hpp"
#include "ui_test_support.hpp"

namespace orlo {
namespace {

using namespace std::chrono_literals;
using namespace uitest;

constexpr const char* kConnected2 =
    "Anna und Ben sind mit Ihrem Computer verbunden.\nSie können die Sitzung jederzeit beenden.";

struct shown {
    std::string top, big, small, button;
    bool operator==(const shown&) const = default;
};

std::ostream& operator<<(std::ostream& os, const shown& s) {
    return os << "{" << s.top << " | " << s.big << " | " << s.small << " | " << s.button << "}";
}

class QuickWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui = NewQuickUI([this] { ++quits; });
        ASSERT_TRUE(ui->hasWindow());
    }
    void TearDown() override {
        if (ui) ui->Close();
    }

    shown now() const {
        const window& w = ui->dialog();
        return {textOf(w.top), textOf(w.big), textOf(w.small), textOf(w.button)};
    }
    void click() { SendMessageW(ui->dialog().button, BM_CLICK, 0, 0); }

    std::atomic<int> quits{0};
    std::shared_ptr<QuickUI> ui;
};

TEST_F(QuickWindowTest, EveryStateShowsItsTexts) {
    const std::vector<std::string> one{"Anna"}, two{"Anna", "Ben"};
    struct step {
        const char* what;
        std::function<void(QuickUI&)> call;
        shown expected;
    };
    const std::vector<step> steps{
        {"verbindet", [](QuickUI&) {},
         {"Ihr Support-Code:", "…", "Verbindung zum Server wird aufgebaut …", "Beenden"}},
        {"Code", [](QuickUI& u) { u.SetCode("123456789", std::nullopt); },
         {"Ihr Support-Code:", "123 456 789", "Verbindung zum Server wird aufgebaut …", "Beenden"}},
        {"Status", [](QuickUI& u) { u.SetStatus("Warte auf den Techniker – bitte Code nennen"); },
         {"Ihr Support-Code:", "123 456 789", "Warte auf den Techniker – bitte Code nennen", "Beenden"}},
        {"acht Zeichen", [](QuickUI& u) { u.SetCode("12345678", std::nullopt); },
         {"Ihr Support-Code:", "12345678", "Warte auf den Techniker – bitte Code nennen", "Beenden"}},
        {"zehn Zeichen", [](QuickUI& u) { u.SetCode("1234567890", std::nullopt); },
         {"Ihr Support-Code:", "1234567890", "Warte auf den Techniker – bitte Code nennen", "Beenden"}},
        {"ein Techniker", [&](QuickUI& u) { u.SessionsChanged(one, [] {}); },
         {"Fernwartung aktiv", "Verbunden",
          "Anna ist mit Ihrem Computer verbunden.\nSie können die Sitzung jederzeit beenden.", "Sitzung beenden"}},
        {"zwei Techniker", [&](QuickUI& u) { u.SessionsChanged(two, [] {}); },
         {"Fernwartung aktiv", "Verbunden", kConnected2, "Sitzung beenden"}},
        // Without a code only the big text changes; the heading stays.
        {"kein Code", [](QuickUI& u) { u.SetCode("", std::nullopt); },
         {"Fernwartung aktiv", "…", kConnected2, "Sitzung beenden"}},
        {"beendet", [](QuickUI& u) { u.SessionsChanged({}, [] {}); },
         {"Ihr Support-Code:", "…", "Die Sitzung wurde beendet.", "Beenden"}},
        {"neuer Code", [](QuickUI& u) { u.SetCode("987654321", WallTime{}); },
         {"Ihr Support-Code:", "987 654 321", "Die Sitzung wurde beendet.", "Beenden"}},
    };
    for (const auto& s : steps) {
        s.call(*ui);
        EXPECT_EQ(now(), s.expected) << s.what;
    }
    EXPECT_EQ(textOf(ui->dialog().hwnd), "Orlo Support – Fernwartung");
    EXPECT_EQ(quits, 0);
}

TEST_F(QuickWindowTest, ButtonEndsSessionsWhileTheyRunAndQuitsOtherwise) {
    std::atomic<int> ended{0};
    ui->SessionsChanged({"Anna"}, [&] { ++ended; });
    click();
    ASSERT_TRUE(eventually([&] { return ended == 1; }));
    EXPECT_EQ(quits, 0);

    ui->SessionsChanged({}, [&] { ++ended; });
    click();
    ASSERT_TRUE(eventually([&] { return quits == 1; }));
    EXPECT_EQ(ended, 1);
}

TEST_F(QuickWindowTest, CloseBoxQuitsInEveryState) {
    ui->SessionsChanged({"Anna"}, [] {});
    SendMessageW(ui->dialog().hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    ASSERT_TRUE(eventually([&] { return quits == 1; }));
    // The entry closes the window; the close box alone does not.
    EXPECT_TRUE(IsWindowVisible(ui->dialog().hwnd));
    HWND hwnd = ui->dialog().hwnd;
    ui->Close();
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_TRUE(ui->dialog().done.fired());
    // Late calls of the server link after the end change nothing and do not hang.
    ui->SetStatus("zu spät");
    ui->SessionsChanged({}, [] {});
    ui.reset();
}

constexpr int kEnter = 0;

struct consentCase {
    int button;
    bool allowed;
};

class ConsentTest : public ::testing::TestWithParam<consentCase> {};

TEST_P(ConsentTest, OnlyYesAllows) {
    std::atomic<int> quits{0};
    auto ui = NewQuickUI([&] { ++quits; });
    auto answer = std::async(std::launch::async, [&] { return ui->AskConsent("Anna Müller", 60s); });
    const answerOpenBoxes answerAtEnd;
    const auto boxes = waitForBoxes(1);
    ASSERT_EQ(boxes.size(), 1u);
    const messageBox& box = boxes[0];
    EXPECT_EQ(box.caption, "Orlo Support – Verbindungsanfrage");
    EXPECT_EQ(box.text,
              "Anna Müller möchte sich per Fernwartung mit Ihrem Computer verbinden.\n\n"
              "Der Techniker sieht dann Ihren Bildschirm und kann Maus und Tastatur bedienen.\n\n"
              "Verbindung zulassen?");
    EXPECT_EQ(GetWindow(box.hwnd, GW_OWNER), nullptr);
    // No is the default button.
    EXPECT_EQ(GetWindowLongW(GetDlgItem(box.hwnd, IDNO), GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
    // The question does not block the dialog: its button still works.
    EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);
    SendMessageW(ui->dialog().button, BM_CLICK, 0, 0);
    EXPECT_TRUE(eventually([&] { return quits == 1; }));
    if (GetParam().button == kEnter) {
        pressEnter(box);
    } else {
        press(box.hwnd, GetParam().button);
    }
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(answer.get(), GetParam().allowed);
    ui->Close();
}

INSTANTIATE_TEST_SUITE_P(Answers, ConsentTest,
                         ::testing::Values(consentCase{IDYES, true}, consentCase{IDNO, false},
                                           consentCase{kEnter, false}));

TEST(QuickNotice, ReturnsWhileItsBoxIsOpen) {
    auto ui = NewQuickUI([] {});
    const answerOpenBoxes answerAtEnd;
    ui->Notify("Die Fernwartung durch Anna wurde beendet.");
    const auto boxes = waitForBoxes(1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Orlo Support – Fernwartung beendet");
    EXPECT_EQ(boxes[0].text, "Die Fernwartung durch Anna wurde beendet.");
    EXPECT_NE(boxes[0].thread, GetCurrentThreadId());
    // A second notice opens beside the first.
    ui->Notify("Zweite Nachricht");
    const auto both = waitForBoxes(2);
    EXPECT_EQ(both.size(), 2u);
    for (const auto& box : both) press(box.hwnd, IDOK);
    EXPECT_TRUE(eventually([] { return openBoxes().empty(); }));
    ui->Close();
}

}  // namespace
}  // namespace orlo
