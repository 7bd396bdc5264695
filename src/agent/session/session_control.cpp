// The session's start and what its handlers and tasks share: control
// messages, the hello, the monitor choice.
#include <utility>

#include "agent/session/session.hpp"
#include "base/log.hpp"
#include "rtc/peer_connection.hpp"

namespace orlo {
namespace {

// A failed control message is logged here, once for every caller; one that
// fails because the channel is closing goes with the session's end.
Status logControlFailure(Status sent) {
    if (!sent && !is(sent.error(), rtc::ErrClosed)) logf("Steuerkanal: %v", sent.error());
    return sent;
}

}  // namespace

Status Session::sendControl(const ControlFields& value) {
    std::shared_ptr<rtc::DataChannel> channel;
    {
        std::lock_guard lock(mu);
        channel = control;
    }
    if (!channel || channel->readyState() != "open") return fail(std::string("Steuerkanal nicht offen"));
    return logControlFailure(channel->sendText(value.encode()));
}

void Session::sendPeers(const std::vector<std::string>& techs) {
    (void)sendControl(ControlFields().set("t", "peers").set("techs", techs));
}

void Session::sendHello() {
    ControlFields hello;
    hello.set("t", "hello")
        .set("hostname", info.Hostname)
        .set("user", info.User)
        .set("os", info.OS)
        .set("version", info.Version)
        .set("quick", quick);
    stream.describe(hello);
    (void)sendControl(hello);
}

SessionStatus Session::status() const {
    return {stream.framesSent(), stream.acknowledged(), stream.fps(), stream.quality(), share.sharing(),
            controls.clipSyncOn()};
}

Monitor Session::currentMonitor() const { return stream.currentMonitor(); }

Status Session::writeClipboard(const std::function<Status()>& write) { return controls.writeClipboard(write); }

void Session::maybeStart() {
    const std::shared_ptr<rtc::DataChannel> s = stream.channel();
    std::shared_ptr<rtc::DataChannel> c;
    {
        std::lock_guard lock(mu);
        c = control;
    }
    if (!s || !c || s->readyState() != "open" || c->readyState() != "open") return;
    // Both channels call this on open; only one call gets past here.
    bool expected = false;
    if (!streaming.compare_exchange_strong(expected, true)) return;

    if (auto loaded = stream.loadMonitors(0); !loaded) logf("Monitore: %v", loaded.error());
    sendHello();
    if (OnStart) OnStart();
    controls.startClipSync();
    tasks.spawn([] { cleanupTransfers(); });
    tasks.spawn([this] { stream.streamLoop(); });
    tasks.spawn([this] { controls.clipWatch(); });
}

}  // namespace orlo
