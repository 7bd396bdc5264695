#include "agent/ui/session_banner.hpp"

#include <cstdio>

#include "agent/ui/ui_texts.hpp"

namespace orlo {

namespace {

constexpr const char* kBannerTitle = "Fernwartung aktiv – Orlo Support";
constexpr const char* kBannerTop = "Fernwartung aktiv";
constexpr const char* kDisconnect = "Trennen";

}  // namespace

std::string techniciansText(const std::vector<std::string>& names, const std::tm& since) {
    std::string text =
        names.size() == 1 ? std::string("Techniker: ") : "Techniker (" + std::to_string(names.size()) + "): ";
    char clock[16];
    std::snprintf(clock, sizeof clock, "%02d:%02d", since.tm_hour, since.tm_min);
    text += techList(names);
    text += "\nseit ";
    text += clock;
    text += " Uhr";
    return text;
}

sessionBanner::sessionBanner(bannerWindowMaker make, Clock& clock) : make_(std::move(make)), clock_(clock) {}

sessionBanner::~sessionBanner() {
    Timer last;
    std::shared_ptr<bannerWindow> banner;
    {
        std::lock_guard lock(state_->mu);
        last = std::move(timer_);
        banner = std::move(state_->banner);
    }
    last.stop();
    if (banner) banner->destroy();
}

void sessionBanner::SessionsChanged(const std::vector<std::string>& names, std::function<void()> endAll) {
    Timer replaced;
    {
        std::lock_guard lock(state_->mu);
        state& s = *state_;
        if (names.empty()) {
            if (s.banner) s.banner->destroy();
            s.banner.reset();
            return;
        }
        if (s.banner) {
            s.banner->setSmall(techniciansText(names, localTime(s.since)));
            s.banner->setButton(kDisconnect, std::move(endAll));
        } else {
            s.since = clock_.wallNow();
            const bannerLayout layout{.title = kBannerTitle,
                                      .top = kBannerTop,
                                      .small = techniciansText(names, localTime(s.since)),
                                      .button = kDisconnect};
            std::weak_ptr<state> weak = state_;
            s.banner = make_(std::move(endAll), [weak] {
                if (auto alive = weak.lock()) minimize(alive);
            }, layout);
        }
        replaced = showBriefly(s);
    }
    replaced.stop();
}

Timer sessionBanner::showBriefly(state& s) {
    const std::uint64_t g = ++s.gen;
    std::shared_ptr<bannerWindow> w = s.banner;
    if (w) w->showNoActivate();
    std::weak_ptr<state> weak = state_;
    Timer replaced = std::move(timer_);
    timer_ = clock_.afterFunc(BannerShowTime, [weak, w, g] {
        auto alive = weak.lock();
        if (!alive) return;
        std::lock_guard lock(alive->mu);
        if (alive->banner == w && alive->gen == g && w) w->minimize();
    });
    return replaced;
}

void sessionBanner::minimize(const std::shared_ptr<state>& s) {
    std::lock_guard lock(s->mu);
    if (s->banner) s->banner->minimize();
}

}  // namespace orlo
