// The session banner of enrolled computers: while technicians are connected
// a small corner window names them and the time the first one connected,
// with a button that ends all sessions. It comes up for a few seconds at
// every change of the list and then minimises itself to the taskbar, so it
// does not cover the technician's work. Its close box only minimises it.
//
// This is the banner's logic; the window itself is reached through
// bannerWindow (the Win32 one in BannerUI).
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.hpp"

namespace orlo {

// What the banner window shows when it is made.
struct bannerLayout {
    std::string title, top, small, button;
};

// One banner window. Every operation may be called from any thread but the
// window's own.
class bannerWindow {
public:
    virtual ~bannerWindow() = default;
    virtual void setSmall(const std::string& text) = 0;
    virtual void setButton(const std::string& text, std::function<void()> onButton) = 0;
    // Shows it, also from the taskbar, without taking the keyboard focus.
    virtual void showNoActivate() = 0;
    virtual void minimize() = 0;
    // Closes it and returns once its thread has ended.
    virtual void destroy() = 0;
};

// Makes and shows a banner window; `onButton` and `onClose` run on threads
// of their own.
using bannerWindowMaker = std::function<std::shared_ptr<bannerWindow>(
    std::function<void()> onButton, std::function<void()> onClose, const bannerLayout& layout)>;

// How long the banner stays up after a change.
inline constexpr Duration BannerShowTime = std::chrono::seconds(4);

// "Techniker: Anna\nseit 09:03 Uhr", "Techniker (2): Anna und Ben\nseit …"
// for the local time `since`.
std::string techniciansText(const std::vector<std::string>& names, const std::tm& since);

class sessionBanner {
public:
    // The timed minimise runs on `clock`.
    explicit sessionBanner(bannerWindowMaker make, Clock& clock = systemClock());
    // Stops the timed minimise and closes the banner.
    ~sessionBanner();
    sessionBanner(const sessionBanner&) = delete;
    sessionBanner& operator=(const sessionBanner&) = delete;

    // Shows, updates or removes the banner for the technicians `names`;
    // "Trennen" calls `endAll`.
    void SessionsChanged(const std::vector<std::string>& names, std::function<void()> endAll);

private:
    struct state {
        std::mutex mu;
        std::shared_ptr<bannerWindow> banner;
        WallTime since;
        std::uint64_t gen = 0;
    };

    // Shows the banner and arms its minimise 4 seconds from now; with the
    // state's lock held. Gives the timer it replaced, to be stopped once the
    // lock is released (its callback takes the lock).
    Timer showBriefly(state& s);
    // The close box: minimises the banner if there is one.
    static void minimize(const std::shared_ptr<state>& s);

    const bannerWindowMaker make_;
    Clock& clock_;
    const std::shared_ptr<state> state_ = std::make_shared<state>();
    Timer timer_;  // guarded by state_->mu
};

}  // namespace orlo
