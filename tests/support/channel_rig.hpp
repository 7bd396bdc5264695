// The channel components of a session without a network, as the stream and
// control tests build them: the fake session port over the synthetic desktop
// with a fake clock, the screen stream wired to it as the session wires it,
// and one task of the test's (the stream loop, the clipboard watch) on a
// thread of the rig's that ends with the session.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/screen/stream.hpp"
#include "support/fake_session_port.hpp"

namespace orlo::test {

class ChannelRig {
public:
    // One small monitor, unless a test needs others.
    static std::vector<Monitor> oneMonitor() { return {{0, "SYNTH1", 0, 0, 256, 128, true}}; }

    explicit ChannelRig(std::vector<Monitor> monitors = oneMonitor())
        : port(std::make_shared<SyntheticDesktop>(std::move(monitors))) {
        port.setMonitorSource([this] { return stream.currentMonitor(); });
        port.setHelloSource([this](ControlFields& hello) { stream.describe(hello); });
        EXPECT_TRUE(stream.loadMonitors(0));
        stream.clearWholeFrame();
    }
    ~ChannelRig() { finish(); }
    ChannelRig(const ChannelRig&) = delete;
    ChannelRig& operator=(const ChannelRig&) = delete;

    // Runs `work` on the rig's thread.
    void startTask(std::function<void()> work) { task = std::thread(std::move(work)); }
    // Closes the session and joins the task. A rig whose task uses members
    // of its own calls this in its destructor: they go before this base.
    void finish() {
        port.Close("Testende");
        if (task.joinable()) task.join();
    }

    // Lets the task finish its round (it then waits on the clock) and moves
    // the clock on by `d`, which starts the next round when its pause is over.
    void step(Duration d) {
        ASSERT_TRUE(port.fakeClock.waitForTimers(1, std::chrono::seconds(10)));
        port.fakeClock.advance(d);
    }
    // Waits until the task waits on the clock again.
    void settle() { ASSERT_TRUE(port.fakeClock.waitForTimers(1, std::chrono::seconds(10))); }

    std::vector<nlohmann::json> controlSentOf(const std::string& type) const { return port.controlSentOf(type); }

    FakeSessionPort port;
    std::shared_ptr<SyntheticDesktop> desk = port.desk;
    ScreenStream stream{port};

private:
    std::thread task;
};

}  // namespace orlo::test
