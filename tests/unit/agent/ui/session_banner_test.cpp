// The session banner's logic with a recording window on a fake clock: when
// it is made, updated, shown, minimised and closed.
#include "agent/ui/session_banner.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/fake_clock.hpp"

namespace orlo {
namespace {

using namespace std::chrono_literals;

struct recordingWindow final : bannerWindow {
    std::mutex mu;
    bannerLayout made;
    std::string small;
    std::function<void()> onButton, onClose;
    std::vector<std::string> events;

    void record(std::string e) {
        std::lock_guard lock(mu);
        events.push_back(std::move(e));
    }
    void setSmall(const std::string& text) override {
        std::lock_guard lock(mu);
        small = text;
    }
    void setButton(const std::string& text, std::function<void()> fn) override {
        std::lock_guard lock(mu);
        events.push_back("button " + text);
        onButton = std::move(fn);
    }
    void showNoActivate() override { record("show"); }
    void minimize() override { record("minimize"); }
    void destroy() override { record("destroy"); }
    std::vector<std::string> seen() {
        std::lock_guard lock(mu);
        return events;
    }
    std::string lastEvent() {
        std::lock_guard lock(mu);
        return events.empty() ? "" : events.back();
    }
};

struct bannerRig {
    FakeClock clock;
    std::vector<std::shared_ptr<recordingWindow>> windows;
    sessionBanner banner{[this](std::function<void()> onButton, std::function<void()> onClose,
                                const bannerLayout& layout) {
                             auto w = std::make_shared<recordingWindow>();
                             w->made = layout;
                             w->small = layout.small;
                             w->onButton = std::move(onButton);
                             w->onClose = std::move(onClose);
                             windows.push_back(w);
                             return w;
                         },
                         clock};

    recordingWindow& current() { return *windows.back(); }
};

TEST(TechniciansText, NamesTheTechniciansAndTheStartTime) {
    std::tm at{};
    at.tm_hour = 9;
    at.tm_min = 3;
    EXPECT_EQ(techniciansText({"Anna"}, at), "Techniker: Anna\nseit 09:03 Uhr");
    at.tm_hour = 14;
    at.tm_min = 5;
    EXPECT_EQ(techniciansText({"Anna", "Ben"}, at), "Techniker (2): Anna und Ben\nseit 14:05 Uhr");
    EXPECT_EQ(techniciansText({"Anna", "Ben", "Cem"}, at), "Techniker (3): Anna, Ben und Cem\nseit 14:05 Uhr");
}

TEST(SessionBanner, FirstTechnicianMakesTheBannerWhichMinimisesFourSecondsLater) {
    bannerRig rig;
    int ended = 0;
    rig.banner.SessionsChanged({"Anna"}, [&] { ++ended; });
    ASSERT_EQ(rig.windows.size(), 1u);
    recordingWindow& w = rig.current();
    EXPECT_EQ(w.made.title, "Fernwartung aktiv – Orlo Support");
    EXPECT_EQ(w.made.top, "Fernwartung aktiv");
    EXPECT_EQ(w.made.button, "Trennen");
    EXPECT_TRUE(w.made.small.starts_with("Techniker: Anna\nseit "));
    EXPECT_TRUE(w.made.small.ends_with(" Uhr"));
    EXPECT_EQ(w.seen(), (std::vector<std::string>{"show"}));

    rig.clock.advance(4s - 1ms);
    EXPECT_EQ(w.lastEvent(), "show");
    rig.clock.advance(1ms);
    EXPECT_EQ(w.lastEvent(), "minimize");

    w.onButton();  // "Trennen"
    EXPECT_EQ(ended, 1);
}

TEST(SessionBanner, TwoChangesThreeSecondsApartKeepItUpUntilFourSecondsAfterTheSecond) {
    bannerRig rig;
    rig.banner.SessionsChanged({"Anna"}, [] {});
    const std::string firstText = rig.current().small;
    rig.clock.advance(3s);
    int endedByBen = 0;
    rig.banner.SessionsChanged({"Anna", "Ben"}, [&] { ++endedByBen; });
    ASSERT_EQ(rig.windows.size(), 1u) << "die Änderung macht kein neues Fenster";
    recordingWindow& w = rig.current();
    // Same start time: only the names changed.
    EXPECT_EQ(w.small.substr(w.small.find('\n')), firstText.substr(firstText.find('\n')));
    EXPECT_TRUE(w.small.starts_with("Techniker (2): Anna und Ben\n"));

    rig.clock.advance(3s);  // 6 s after the first change: its timer is stale
    EXPECT_EQ(w.seen(), (std::vector<std::string>{"show", "button Trennen", "show"}));
    rig.clock.advance(1s);
    EXPECT_EQ(w.lastEvent(), "minimize");
    w.onButton();
    EXPECT_EQ(endedByBen, 1) << "der Knopf ruft den neuen Rückruf";
}

TEST(SessionBanner, EmptyListClosesTheBannerAndTheNextTechnicianGetsANewOne) {
    bannerRig rig;
    rig.banner.SessionsChanged({"Anna"}, [] {});
    rig.clock.advance(1s);
    rig.banner.SessionsChanged({}, [] {});
    recordingWindow& first = *rig.windows[0];
    EXPECT_EQ(first.lastEvent(), "destroy");

    rig.clock.advance(1s);
    rig.banner.SessionsChanged({"Ben"}, [] {});
    ASSERT_EQ(rig.windows.size(), 2u);
    // The old banner's timer never touches either window.
    rig.clock.advance(3s);
    EXPECT_EQ(first.lastEvent(), "destroy");
    EXPECT_EQ(rig.windows[1]->lastEvent(), "show");
    rig.clock.advance(1s);
    EXPECT_EQ(rig.windows[1]->lastEvent(), "minimize");
}

TEST(SessionBanner, CloseBoxOnlyMinimises) {
    bannerRig rig;
    rig.banner.SessionsChanged({"Anna"}, [] {});
    recordingWindow& w = rig.current();
    w.onClose();
    EXPECT_EQ(w.seen(), (std::vector<std::string>{"show", "minimize"}));
    // After the banner is gone, a late close request finds nothing.
    rig.banner.SessionsChanged({}, [] {});
    w.onClose();
    EXPECT_EQ(w.lastEvent(), "destroy");
}

}  // namespace
}  // namespace orlo
