// The control handler of a session without a network: the real stream,
// share reception and file transfer it steers, a stand-in control channel,
// the synthetic desktop, a fake clock and a recording viewer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/files/file_transfer.hpp"
#include "agent/screen/share_reception.hpp"
#include "agent/session/control.hpp"
#include "support/channel_rig.hpp"
#include "support/recording_ui.hpp"

namespace orlo::test {

// The clipboard watch runs on the rig's thread.
struct ControlRig : ChannelRig {
    std::shared_ptr<FakeChannel> control = port.control;
    std::shared_ptr<RecordingUI> viewer = std::make_shared<RecordingUI>();
    ShareReception share{port};
    fileTransfer files{port};
    ControlHandler controls{port, stream, share, files, "Tom"};

    explicit ControlRig(std::vector<Monitor> monitors = oneMonitor(), bool withViewer = true)
        : ChannelRig(std::move(monitors)) {
        if (withViewer) share.setViewer(viewer);
    }
    ~ControlRig() { finish(); }

    void startClipWatch() {
        startTask([this] { controls.clipWatch(); });
    }

    void sendControl(const std::string& json) {
        controls.handleControl({reinterpret_cast<const std::uint8_t*>(json.data()), json.size()});
    }
    void sendInput(const std::string& json) {
        handleInput(port, {reinterpret_cast<const std::uint8_t*>(json.data()), json.size()});
    }

    std::vector<nlohmann::json> controlSent() const { return port.controlSent(); }
    std::vector<std::string> waitCloseReasons() const { return port.waitCloseReasons(); }
};

}  // namespace orlo::test
