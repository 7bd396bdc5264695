#include "support/recording_ui.hpp"

#include <algorithm>

#include "base/format.hpp"

namespace orlo::test {

void RecordingUI::setConsentAnswer(bool allow) {
    std::lock_guard lock(mu_);
    consentAnswer_ = allow;
}

void RecordingUI::record(std::string call) {
    calls_.push_back(std::move(call));
    changed_.notify_all();
}

bool RecordingUI::AskConsent(const std::string& tech, Duration limit) {
    std::unique_lock lock(mu_);
    consents_.push_back({tech, limit});
    record(format("AskConsent(%s, %v)", tech, limit));
    changed_.wait(lock, [this] { return !consentsHeld_; });
    return consentAnswer_;
}

void RecordingUI::holdConsents(bool hold) {
    std::lock_guard lock(mu_);
    consentsHeld_ = hold;
    changed_.notify_all();
}

void RecordingUI::Notify(const std::string& text) {
    std::lock_guard lock(mu_);
    notices_.push_back(text);
    record(format("Notify(%s)", text));
}

void RecordingUI::SessionsChanged(const std::vector<std::string>& techs, std::function<void()> endAll) {
    std::lock_guard lock(mu_);
    sessionLists_.push_back(techs);
    lastEndAll_ = std::move(endAll);
    std::string joined;
    for (const auto& tech : techs) joined += (joined.empty() ? "" : ", ") + tech;
    record(format("SessionsChanged([%s])", joined));
}

void RecordingUI::SetCode(const std::string& code, std::optional<WallTime> expires) {
    std::lock_guard lock(mu_);
    codes_.push_back({code, expires});
    record(format("SetCode(%s)", code));
}

void RecordingUI::SetStatus(const std::string& text) {
    std::lock_guard lock(mu_);
    statuses_.push_back(text);
    record(format("SetStatus(%s)", text));
}

void RecordingUI::ShareFrame(const RGBAImage& image) {
    std::lock_guard lock(mu_);
    frames_.push_back(image);
    record(format("ShareFrame(%dx%d)", image.W, image.H));
}

void RecordingUI::ShareStart(const std::string& tech, std::function<void()> onClosed) {
    std::lock_guard lock(mu_);
    shareStarts_.push_back(tech);
    lastShareClosed_ = std::move(onClosed);
    record(format("ShareStart(%s)", tech));
}

void RecordingUI::ShareStop() {
    std::lock_guard lock(mu_);
    ++shareStops_;
    record("ShareStop()");
}

std::vector<std::string> RecordingUI::calls() const {
    std::lock_guard lock(mu_);
    return calls_;
}

std::vector<RecordingUI::Consent> RecordingUI::consents() const {
    std::lock_guard lock(mu_);
    return consents_;
}

std::vector<std::string> RecordingUI::notices() const {
    std::lock_guard lock(mu_);
    return notices_;
}

std::vector<std::vector<std::string>> RecordingUI::sessionLists() const {
    std::lock_guard lock(mu_);
    return sessionLists_;
}

std::function<void()> RecordingUI::lastEndAll() const {
    std::lock_guard lock(mu_);
    return lastEndAll_;
}

std::vector<RecordingUI::Code> RecordingUI::codes() const {
    std::lock_guard lock(mu_);
    return codes_;
}

std::vector<std::string> RecordingUI::statuses() const {
    std::lock_guard lock(mu_);
    return statuses_;
}

std::vector<RGBAImage> RecordingUI::frames() const {
    std::lock_guard lock(mu_);
    return frames_;
}

std::vector<std::string> RecordingUI::shareStarts() const {
    std::lock_guard lock(mu_);
    return shareStarts_;
}

std::function<void()> RecordingUI::lastShareClosed() const {
    std::lock_guard lock(mu_);
    return lastShareClosed_;
}

std::size_t RecordingUI::shareStops() const {
    std::lock_guard lock(mu_);
    return shareStops_;
}

bool RecordingUI::waitUntil(std::chrono::milliseconds timeout, const std::function<bool()>& done) const {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, done);
}

bool RecordingUI::waitForStatus(const std::string& text, std::chrono::milliseconds timeout, std::size_t times) const {
    return waitUntil(timeout, [&] {
        return static_cast<std::size_t>(std::count(statuses_.begin(), statuses_.end(), text)) >= times;
    });
}

bool RecordingUI::waitForStatuses(std::size_t n, std::chrono::milliseconds timeout) const {
    return waitUntil(timeout, [&] { return statuses_.size() >= n; });
}

bool RecordingUI::waitForCodes(std::size_t n, std::chrono::milliseconds timeout) const {
    return waitUntil(timeout, [&] { return codes_.size() >= n; });
}

bool RecordingUI::waitForNotices(std::size_t n, std::chrono::milliseconds timeout) const {
    return waitUntil(timeout, [&] { return notices_.size() >= n; });
}

bool RecordingUI::waitForSessionLists(std::size_t n, std::chrono::milliseconds timeout) const {
    return waitUntil(timeout, [&] { return sessionLists_.size() >= n; });
}

}  // namespace orlo::test
