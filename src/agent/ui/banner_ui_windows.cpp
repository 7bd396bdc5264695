#include "agent/ui/banner_ui.hpp"

#include "agent/ui/message_box.hpp"
#include "agent/ui/share_view.hpp"
#include "agent/ui/win_api.hpp"
#include "agent/ui/window.hpp"

namespace orlo {

namespace {

// The banner as a window of the toolkit: the corner geometry, topmost.
class bannerOnScreen final : public bannerWindow {
public:
    explicit bannerOnScreen(std::shared_ptr<window> w) : w_(std::move(w)) {}

    void setSmall(const std::string& text) override { setText(w_->small, text); }
    void setButton(const std::string& text, std::function<void()> onButton) override {
        w_->setButton(text, std::move(onButton));
    }
    void showNoActivate() override { showAsync(SW_SHOWNOACTIVATE); }
    void minimize() override { showAsync(SW_MINIMIZE); }
    void destroy() override { w_->destroy(); }

private:
    // A banner that could not be made has no handle: nothing to show.
    void showAsync(int how) {
        if (w_->hwnd != nullptr) winui::api::ShowWindowAsync(w_->hwnd, how);
    }

    const std::shared_ptr<window> w_;
};

std::shared_ptr<bannerWindow> makeBannerWindow(std::function<void()> onButton, std::function<void()> onClose,
                                               const bannerLayout& l) {
    layout shown{.title = l.title, .banner = true, .top = l.top, .big = "", .small = l.small, .button = l.button};
    return std::make_shared<bannerOnScreen>(newWindow(std::move(onButton), std::move(onClose), std::move(shown)));
}

}  // namespace

BannerUI::BannerUI(Clock& clock) : banner_(makeBannerWindow, clock) {}

bool BannerUI::AskConsent(const std::string& tech, Duration limit) { return askConsent(tech, limit); }

void BannerUI::Notify(const std::string& text) { notify(text); }

void BannerUI::SessionsChanged(const std::vector<std::string>& techs, std::function<void()> endAll) {
    banner_.SessionsChanged(techs, std::move(endAll));
}

// An enrolled computer has no support code and no status line to show.
void BannerUI::SetCode(const std::string& /*code*/, std::optional<WallTime> /*expires*/) {}

void BannerUI::SetStatus(const std::string& /*text*/) {}

void BannerUI::ShareStart(const std::string& tech, std::function<void()> onClosed) {
    shareStart(tech, std::move(onClosed));
}

void BannerUI::ShareFrame(const RGBAImage& image) { shareFrame(image); }

void BannerUI::ShareStop() { shareStop(); }

std::shared_ptr<ShareViewer> BannerUI::newShareViewer() { return std::make_shared<ShareWindow>(); }

}  // namespace orlo
