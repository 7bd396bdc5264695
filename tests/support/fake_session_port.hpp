// A session as its channel components see it, without a peer connection: a
// synthetic desktop, a stand-in control channel, a fake clock, a task group
// and a record of the closes. The shown monitor is the desktop's first one
// unless a test sets another.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/desktop/synthetic_desktop.hpp"
#include "agent/session_port.hpp"
#include "base/context.hpp"
#include "base/fake_clock.hpp"
#include "base/task_group.hpp"
#include "support/fake_channel.hpp"

namespace orlo::test {

class FakeSessionPort final : public SessionPort {
public:
    explicit FakeSessionPort(std::shared_ptr<SyntheticDesktop> desk = std::make_shared<SyntheticDesktop>());
    ~FakeSessionPort() override;

    Status sendControl(const ControlFields& value) override;
    void sendHello() override;
    Desktop& desktop() override { return *desk; }
    Monitor currentMonitor() const override;
    Status writeClipboard(const std::function<Status()>& write) override;
    Clock& clock() override { return fakeClock; }
    bool pause(Duration d) override { return sleepFor(life, d, fakeClock); }
    const OnceSignal& Done() const override { return closed; }
    void Close(const std::string& reason) override;
    void spawn(std::function<void()> task) override { tasks.spawn(std::move(task)); }

    // Where currentMonitor comes from; the desktop's first monitor when none
    // is set.
    void setMonitorSource(std::function<Monitor()> source);
    // What a hello carries besides {"t":"hello"}.
    void setHelloSource(std::function<void(ControlFields&)> source);
    // Joins what spawn started.
    void waitTasks() { tasks.wait(); }

    // Control messages sent, parsed; those of one kind ("t").
    std::vector<nlohmann::json> controlSent() const;
    std::vector<nlohmann::json> controlSentOf(const std::string& type) const;
    // The "msg" of every status sent.
    std::vector<std::string> statuses() const;
    std::vector<std::string> closeReasons() const;
    // Waits in real time for the first close.
    std::vector<std::string> waitCloseReasons() const;
    // How often the agent reported writing the clipboard.
    int clipboardWrites() const;

    const std::shared_ptr<SyntheticDesktop> desk;
    const std::shared_ptr<FakeChannel> control = std::make_shared<FakeChannel>("control");
    FakeClock fakeClock;

private:
    OnceSignal closed;
    Context life = Context::background().withCancel();
    mutable std::mutex mu;
    std::vector<std::string> closes;
    int clipWrites = 0;
    std::function<Monitor()> monitorSource;
    std::function<void(ControlFields&)> helloSource;
    TaskGroup tasks;
};

}  // namespace orlo::test
