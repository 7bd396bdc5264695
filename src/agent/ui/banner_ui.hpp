// The user interface of enrolled computers (the session helper and the
// device test on Windows): the session banner while technicians are
// connected, the consent question and notices as in quick mode, and the
// technician's shared screen in the viewer. It never shows a support code or
// a status. Defined on Windows only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/ui.hpp"
#include "agent/ui/session_banner.hpp"

namespace orlo {

class BannerUI final : public UI {
public:
    // No window until the first technician connects. The banner's timed
    // minimise runs on `clock`.
    explicit BannerUI(Clock& clock = systemClock());

    bool AskConsent(const std::string& tech, Duration limit) override;
    void Notify(const std::string& text) override;
    void SessionsChanged(const std::vector<std::string>& techs, std::function<void()> endAll) override;
    void SetCode(const std::string& code, std::optional<WallTime> expires) override;
    void SetStatus(const std::string& text) override;
    void ShareFrame(const RGBAImage& image) override;
    void ShareStart(const std::string& tech, std::function<void()> onClosed) override;
    void ShareStop() override;
    std::shared_ptr<ShareViewer> newShareViewer() override;

private:
    sessionBanner banner_;
};

}  // namespace orlo
