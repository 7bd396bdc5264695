// The session's start and what its handlers and tasks share: control
// messages, the hello, the monitor choice.
#include <utility>

#include "agent/session/session.hpp"
#include "base/log.hpp"
#include "rtc/peer_connection.hpp"

namespace orlo {

void Session::sendControl(const ControlFields& value) {
    std::shared_ptr<rtc::DataChannel> channel;
    {
        std::lock_guard lock(mu);
        channel = control;
    }
    if (!channel || channel->readyState() != "open") return;
    (void)channel->sendText(value.encode());
}

void Session::sendPeers(const std::vector<std::string>& techs) {
    sendControl(ControlFields().set("t", "peers").set("techs", techs));
}

void Session::sendHello() {
    ControlFields hello;
    hello.set("t", "hello")
        .set("hostname", info.Hostname)
        .set("user", info.User)
        .set("os", info.OS)
        .set("version", info.Version)
        .set("quick", quick)
        .set("quality", quality.load())
        .set("fps", fps.load());
    {
        std::lock_guard lock(mu);
        hello.setRaw("monitors", monitors.empty() ? std::string("null") : encodeMonitors(monitors));
        hello.set("monitor", monIndex);
    }
    sendControl(hello);
}

Result<bool> Session::loadMonitors(std::int64_t index) {
    auto list = desk->Monitors();
    if (!list) return fail(list.error());
    if (list->empty()) return fail(std::string(desktopmsg::NoMonitor));

    std::lock_guard lock(mu);
    const Monitor before = monitor;
    monitors = std::move(*list);
    const auto count = static_cast<std::int64_t>(monitors.size());
    if (index == -1 && count > 1) {
        monitor = AllMonitors(monitors);
        monIndex = -1;
    } else if (index < 0 || index >= count) {
        monitor = monitors.front();
        monIndex = 0;
    } else {
        monitor = monitors[static_cast<std::size_t>(index)];
        monIndex = index;
    }
    const bool changed = monitor != before;
    if (changed) resetEnc.store(true);
    return changed;
}

Monitor Session::currentMonitor() const {
    std::lock_guard lock(mu);
    return monitor;
}

void Session::maybeStart() {
    std::shared_ptr<rtc::DataChannel> s, c;
    {
        std::lock_guard lock(mu);
        s = screen;
        c = control;
    }
    if (!s || !c || s->readyState() != "open" || c->readyState() != "open") return;
    // Both channels call this on open; only one call gets past here.
    bool expected = false;
    if (!streaming.compare_exchange_strong(expected, true)) return;

    if (auto loaded = loadMonitors(0); !loaded) logf("Monitore: %v", loaded.error());
    sendHello();
    if (OnStart) OnStart();
    clipSync.store(true);
    tasks.spawn([] { cleanupTransfers(); });
    tasks.spawn([this] { streamLoop(); });
    tasks.spawn([this] { clipWatch(); });
}

}  // namespace orlo
