// The banner must show who is connected now: when one session ends while
// another starts, the lists of technicians reach the interface in the order
// they were taken, so an older empty list never removes the banner of a
// technician who is still connected.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "agent/link/client.hpp"
#include "support/recording_ui.hpp"

namespace orlo {
namespace {

using namespace std::chrono_literals;

struct namedSession final : SessionLink {
    explicit namedSession(std::string tech) : id_("s-" + tech), tech_(std::move(tech)) {}
    const std::string& id() const override { return id_; }
    const std::string& tech() const override { return tech_; }
    Status AddICE(const std::string&) override { return {}; }
    Status HandleOffer(const std::string&) override { return {}; }
    void Close(const std::string&) override {}
    void sendPeers(const std::vector<std::string>&) override {}
    std::string id_, tech_;
};

// Holds the first list it is given until the test lets it through, as a
// banner that is still being closed would.
class slowUI final : public UI {
public:
    bool AskConsent(const std::string&, Duration) override { return false; }
    void Notify(const std::string&) override {}
    void SetCode(const std::string&, std::optional<WallTime>) override {}
    void SetStatus(const std::string&) override {}
    void ShareFrame(const RGBAImage&) override {}
    void ShareStart(const std::string&, std::function<void()>) override {}
    void ShareStop() override {}
    void SessionsChanged(const std::vector<std::string>& techs, std::function<void()>) override {
        std::unique_lock lock(mu);
        const bool first = calls++ == 0;
        if (first) {
            holding = true;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
        }
        shown = techs;
    }

    std::mutex mu;
    std::condition_variable changed;
    int calls = 0;
    bool holding = false;
    bool released = false;
    std::vector<std::string> shown;
};

TEST(BannerOrder, AnOlderEmptyListNeverOverwritesANewerOne) {
    Client client;
    auto ui = std::make_shared<slowUI>();
    client.UI = ui;

    // The last session ended: its list is empty, and the interface is slow.
    auto ending = std::async(std::launch::async, [&] { client.sessionsChanged(); });
    {
        std::unique_lock lock(ui->mu);
        ASSERT_TRUE(ui->changed.wait_for(lock, 10s, [&] { return ui->holding; }));
    }
    // Meanwhile Ben's session starts.
    client.registerSession(std::make_shared<namedSession>("Ben"));
    auto starting = std::async(std::launch::async, [&] { client.sessionsChanged(); });
    std::this_thread::sleep_for(100ms);  // time for a wrong order to happen
    {
        std::lock_guard lock(ui->mu);
        ui->released = true;
        ui->changed.notify_all();
    }
    ending.get();
    starting.get();
    std::lock_guard lock(ui->mu);
    EXPECT_EQ(ui->shown, std::vector<std::string>{"Ben"});
}

}  // namespace
}  // namespace orlo
