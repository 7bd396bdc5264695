// A UI for tests: records every call with its arguments, answers consent
// questions as configured, and lets a test wait until the code under test has
// made a call.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/ui.hpp"

namespace orlo::test {

class RecordingUI final : public UI {
public:
    struct Consent {
        std::string tech;
        Duration limit;
    };
    struct Code {
        std::string code;
        std::optional<WallTime> expires;
    };

    // Answer of AskConsent (default: refuse).
    void setConsentAnswer(bool allow);
    // While held, consent questions wait (as a customer who has not decided
    // yet); releasing answers them all.
    void holdConsents(bool hold);

    bool AskConsent(const std::string& tech, Duration limit) override;
    void Notify(const std::string& text) override;
    void SessionsChanged(const std::vector<std::string>& techs, std::function<void()> endAll) override;
    void SetCode(const std::string& code, std::optional<WallTime> expires) override;
    void SetStatus(const std::string& text) override;
    void ShareFrame(const RGBAImage& image) override;
    void ShareStart(const std::string& tech, std::function<void()> onClosed) override;
    void ShareStop() override;
    // What sessionViewers makes, or none when it is empty (the default).
    std::shared_ptr<ShareViewer> newShareViewer() override { return sessionViewers ? sessionViewers() : nullptr; }
    // Set before the code under test runs.
    std::function<std::shared_ptr<ShareViewer>()> sessionViewers;

    // Every call in order, as "Operation(arguments)", for checks of order.
    std::vector<std::string> calls() const;
    std::vector<Consent> consents() const;
    std::vector<std::string> notices() const;
    std::vector<std::vector<std::string>> sessionLists() const;
    // The end-all operation of the latest SessionsChanged (empty before).
    std::function<void()> lastEndAll() const;
    std::vector<Code> codes() const;
    std::vector<std::string> statuses() const;
    // Copies of the shown frames.
    std::vector<RGBAImage> frames() const;
    std::vector<std::string> shareStarts() const;
    // The close operation of the latest ShareStart (empty before).
    std::function<void()> lastShareClosed() const;
    std::size_t shareStops() const;

    // Wait in real time until the call was made (`times` times in all);
    // false on time-out.
    bool waitForStatus(const std::string& text, std::chrono::milliseconds timeout, std::size_t times = 1) const;
    bool waitForStatuses(std::size_t n, std::chrono::milliseconds timeout) const;
    bool waitForCodes(std::size_t n, std::chrono::milliseconds timeout) const;
    bool waitForNotices(std::size_t n, std::chrono::milliseconds timeout) const;
    bool waitForSessionLists(std::size_t n, std::chrono::milliseconds timeout) const;

private:
    void record(std::string call);
    bool waitUntil(std::chrono::milliseconds timeout, const std::function<bool()>& done) const;

    mutable std::mutex mu_;
    mutable std::condition_variable changed_;
    bool consentAnswer_ = false;
    bool consentsHeld_ = false;
    std::vector<std::string> calls_;
    std::vector<Consent> consents_;
    std::vector<std::string> notices_;
    std::vector<std::vector<std::string>> sessionLists_;
    std::function<void()> lastEndAll_;
    std::vector<Code> codes_;
    std::vector<std::string> statuses_;
    std::vector<RGBAImage> frames_;
    std::vector<std::string> shareStarts_;
    std::function<void()> lastShareClosed_;
    std::size_t shareStops_ = 0;
};

}  // namespace orlo::test
