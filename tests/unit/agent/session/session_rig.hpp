// A session without a network: fake "screen" and "control" channels, the
// synthetic desktop, a fake clock and a recording viewer. The peer
// connection exists but is never negotiated.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/desktop/synthetic_desktop.hpp"
#include "agent/session/session.hpp"
#include "base/fake_clock.hpp"
#include "support/fake_channel.hpp"
#include "support/recording_ui.hpp"

namespace orlo::test {

struct SessionRig {
    std::shared_ptr<SyntheticDesktop> desk;
    std::shared_ptr<FakeChannel> screen = std::make_shared<FakeChannel>("screen");
    std::shared_ptr<FakeChannel> control = std::make_shared<FakeChannel>("control");
    std::shared_ptr<RecordingUI> viewer = std::make_shared<RecordingUI>();
    FakeClock clock;
    std::shared_ptr<Session> session;
    std::mutex mu;
    std::vector<std::string> closes;
    std::vector<std::thread> tasks;

    explicit SessionRig(std::vector<Monitor> monitors = {{0, "SYNTH1", 0, 0, 256, 128, true}},
                        bool withViewer = true)
        : desk(std::make_shared<SyntheticDesktop>(std::move(monitors))) {
        DeviceInfo info{"pc-1", "anna", "Windows 11", "1.0"};
        auto made = NewSession("sess-rig", "Tom", {}, desk, info, true, [](const Msg&) {});
        EXPECT_TRUE(made) << made.error().message();
        session = *made;
        session->setClock(clock);
        session->setOnClose([this](const std::string& reason) {
            std::lock_guard lock(mu);
            closes.push_back(reason);
        });
        if (withViewer) session->setViewer(viewer);
        {
            std::lock_guard lock(session->mu);
            session->screen = screen;
            session->control = control;
        }
        EXPECT_TRUE(session->loadMonitors(0));
        session->resetEnc.store(false);
    }

    ~SessionRig() {
        session->Close("Testende");
        for (auto& t : tasks) t.join();
        EXPECT_TRUE(session->waitFinished(std::chrono::seconds(10)));
    }

    void startStream() {
        tasks.emplace_back([s = session.get()] { s->streamLoop(); });
    }
    void startClipWatch() {
        tasks.emplace_back([s = session.get()] { s->clipWatch(); });
    }

    // Lets the task finish its cycle (it then waits on the clock) and moves
    // the clock on by `d`, which starts the next cycle when its pause is over.
    void step(Duration d) {
        ASSERT_TRUE(clock.waitForTimers(1, std::chrono::seconds(10)));
        clock.advance(d);
    }
    // Waits until the task waits on the clock again.
    void settle() { ASSERT_TRUE(clock.waitForTimers(1, std::chrono::seconds(10))); }

    void sendControl(const std::string& json) {
        session->handleControl({reinterpret_cast<const std::uint8_t*>(json.data()), json.size()});
    }
    void sendInput(const std::string& json) {
        session->handleInput({reinterpret_cast<const std::uint8_t*>(json.data()), json.size()});
    }

    // Control messages the agent sent, parsed.
    std::vector<nlohmann::json> controlSent() const {
        std::vector<nlohmann::json> out;
        for (const std::string& text : control->texts()) out.push_back(nlohmann::json::parse(text));
        return out;
    }
    std::vector<nlohmann::json> controlSentOf(const std::string& type) const {
        std::vector<nlohmann::json> out;
        for (auto& m : controlSent()) {
            if (m.value("t", "") == type) out.push_back(m);
        }
        return out;
    }
    std::vector<std::string> closeReasons() {
        std::lock_guard lock(mu);
        return closes;
    }
    // OnClose runs after `closed` fires: waits in real time for the reason.
    std::vector<std::string> waitCloseReasons() {
        for (int i = 0; i < 1000 && closeReasons().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return closeReasons();
    }
};

}  // namespace orlo::test
