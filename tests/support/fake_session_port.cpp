#include "support/fake_session_port.hpp"

namespace orlo::test {

FakeSessionPort::FakeSessionPort(std::shared_ptr<SyntheticDesktop> desk) : desk(std::move(desk)) {}

FakeSessionPort::~FakeSessionPort() {
    closed.fire();
    life.cancel();
    tasks.close();
}

Status FakeSessionPort::sendControl(const ControlFields& value) {
    if (control->readyState() != "open") return fail(std::string("Steuerkanal nicht offen"));
    return control->sendText(value.encode());
}

void FakeSessionPort::sendHello() {
    std::function<void(ControlFields&)> source;
    {
        std::lock_guard lock(mu);
        source = helloSource;
    }
    ControlFields hello;
    hello.set("t", "hello");
    if (source) source(hello);
    (void)sendControl(hello);
}

void FakeSessionPort::setHelloSource(std::function<void(ControlFields&)> source) {
    std::lock_guard lock(mu);
    helloSource = std::move(source);
}

Monitor FakeSessionPort::currentMonitor() const {
    std::function<Monitor()> source;
    {
        std::lock_guard lock(mu);
        source = monitorSource;
    }
    if (source) return source();
    auto monitors = desk->Monitors();
    return monitors && !monitors->empty() ? monitors->front() : Monitor{};
}

void FakeSessionPort::setMonitorSource(std::function<Monitor()> source) {
    std::lock_guard lock(mu);
    monitorSource = std::move(source);
}

Status FakeSessionPort::writeClipboard(const std::function<Status()>& write) {
    Status written = write();
    std::lock_guard lock(mu);
    if (written) ++clipWrites;
    return written;
}

void FakeSessionPort::Close(const std::string& reason) {
    {
        std::lock_guard lock(mu);
        closes.push_back(reason);
    }
    closed.fire();
    life.cancel();
}

std::vector<nlohmann::json> FakeSessionPort::controlSent() const {
    std::vector<nlohmann::json> out;
    for (const std::string& text : control->texts()) out.push_back(nlohmann::json::parse(text));
    return out;
}

std::vector<nlohmann::json> FakeSessionPort::controlSentOf(const std::string& type) const {
    std::vector<nlohmann::json> out;
    for (auto& m : controlSent()) {
        if (m.value("t", "") == type) out.push_back(m);
    }
    return out;
}

std::vector<std::string> FakeSessionPort::statuses() const {
    std::vector<std::string> out;
    for (auto& m : controlSentOf("status")) {
        if (m.contains("msg")) out.push_back(m["msg"].get<std::string>());
    }
    return out;
}

std::vector<std::string> FakeSessionPort::closeReasons() const {
    std::lock_guard lock(mu);
    return closes;
}

std::vector<std::string> FakeSessionPort::waitCloseReasons() const {
    closed.waitFor(std::chrono::seconds(10));
    return closeReasons();
}

int FakeSessionPort::clipboardWrites() const {
    std::lock_guard lock(mu);
    return clipWrites;
}

}  // namespace orlo::test
