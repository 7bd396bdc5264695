// The control handler of a session without a network: the real stream,
// share reception and file transfer it steers, a stand-in control channel,
// the synthetic desktop, a fake clock and a recording viewer.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/files/file_transfer.hpp"
#include "agent/screen/share_reception.hpp"
#include "agent/screen/stream.hpp"
#include "agent/session/control.hpp"
#include "support/fake_session_port.hpp"
#include "support/recording_ui.hpp"

namespace orlo::test {

struct ControlRig {
    FakeSessionPort port;
    std::shared_ptr<SyntheticDesktop> desk = port.desk;
    std::shared_ptr<FakeChannel> control = port.control;
    std::shared_ptr<RecordingUI> viewer = std::make_shared<RecordingUI>();
    ScreenStream stream{port};
    ShareReception share{port};
    fileTransfer files{port};
    ControlHandler controls{port, stream, share, files, "Tom"};
    std::thread watch;

    explicit ControlRig(std::vector<Monitor> monitors = {{0, "SYNTH1", 0, 0, 256, 128, true}}, bool withViewer = true)
        : port(std::make_shared<SyntheticDesktop>(std::move(monitors))) {
        port.setMonitorSource([this] { return stream.currentMonitor(); });
        port.setHelloSource([this](ControlFields& hello) { stream.describe(hello); });
        if (withViewer) share.setViewer(viewer);
        EXPECT_TRUE(stream.loadMonitors(0));
        stream.clearWholeFrame();
    }
    ~ControlRig() {
        port.Close("Testende");
        if (watch.joinable()) watch.join();
    }

    void startClipWatch() {
        watch = std::thread([this] { controls.clipWatch(); });
    }
    // Lets the watch finish its round (it then waits on the clock) and moves
    // the clock on by `d`.
    void step(Duration d) {
        ASSERT_TRUE(port.fakeClock.waitForTimers(1, std::chrono::seconds(10)));
        port.fakeClock.advance(d);
    }
    // Waits until the watch waits on the clock again.
    void settle() { ASSERT_TRUE(port.fakeClock.waitForTimers(1, std::chrono::seconds(10))); }

    void sendControl(const std::string& json) {
        controls.handleControl({reinterpret_cast<const std::uint8_t*>(json.data()), json.size()});
    }
    void sendInput(const std::string& json) {
        handleInput(port, {reinterpret_cast<const std::uint8_t*>(json.data()), json.size()});
    }

    std::vector<nlohmann::json> controlSent() const { return port.controlSent(); }
    std::vector<nlohmann::json> controlSentOf(const std::string& type) const { return port.controlSentOf(type); }
    std::vector<std::string> waitCloseReasons() const { return port.waitCloseReasons(); }
};

}  // namespace orlo::test
