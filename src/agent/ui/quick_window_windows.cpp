#include "agent/ui/quick_window.hpp"

#include "agent/ui/message_box.hpp"
#include "agent/ui/share_view.hpp"
#include "agent/ui/ui_texts.hpp"
#include "agent/ui/window.hpp"

namespace orlo {

namespace {

constexpr const char* kCodeHeading = "Ihr Support-Code:";
constexpr const char* kNoCode = "…";
constexpr const char* kQuit = "Beenden";

}  // namespace

QuickUI::QuickUI(std::shared_ptr<window> dialog, std::function<void()> onQuit)
    : w(std::move(dialog)), quit(std::move(onQuit)) {}

std::shared_ptr<QuickUI> NewQuickUI(std::function<void()> quit) {
    layout l{.title = "Orlo Support – Fernwartung",
             .banner = false,
             .top = kCodeHeading,
             .big = kNoCode,
             .small = "Verbindung zum Server wird aufgebaut …",
             .button = kQuit};
    auto w = newWindow(quit, quit, std::move(l));
    return std::make_shared<QuickUI>(std::move(w), std::move(quit));
}

void QuickUI::SetCode(const std::string& code, std::optional<WallTime> /*expires*/) {
    if (code.empty()) {
        setText(w->big, kNoCode);
        return;
    }
    setText(w->top, kCodeHeading);
    setText(w->big, displayCode(code));
}

void QuickUI::SetStatus(const std::string& text) { setText(w->small, text); }

void QuickUI::SessionsChanged(const std::vector<std::string>& techs, std::function<void()> endAll) {
    if (techs.empty()) {
        setText(w->top, kCodeHeading);
        setText(w->big, kNoCode);
        setText(w->small, "Die Sitzung wurde beendet.");
        w->setButton(kQuit, quit);
        return;
    }
    setText(w->top, "Fernwartung aktiv");
    setText(w->big, "Verbunden");
    setText(w->small, techList(techs) + (techs.size() == 1 ? " ist " : " sind ") +
                          "mit Ihrem Computer verbunden.\nSie können die Sitzung jederzeit beenden.");
    w->setButton("Sitzung beenden", std::move(endAll));
}

bool QuickUI::AskConsent(const std::string& tech, Duration limit) { return askConsent(tech, limit); }

void QuickUI::Notify(const std::string& text) { notify(text); }

void QuickUI::ShareStart(const std::string& tech, std::function<void()> onClosed) {
    shareStart(tech, std::move(onClosed));
}

void QuickUI::ShareFrame(const RGBAImage& image) { shareFrame(image); }

void QuickUI::ShareStop() { shareStop(); }

std::shared_ptr<ShareViewer> QuickUI::newShareViewer() { return std::make_shared<ShareWindow>(); }

void QuickUI::Close() { w->destroy(); }

bool QuickUI::hasWindow() const { return w->hwnd != nullptr; }

}  // namespace orlo
