#include "rtc/peer_connection.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <unordered_map>

#include "base/format.hpp"
#include "base/log.hpp"
#include "rtc/pion/orlo_rtc.h"

namespace orlo::rtc {

const Error ErrClosed = Error::sentinel("WebRTC-Verbindung geschlossen");
const Error ErrMessageTooLarge = Error::sentinel("Nachricht zu groß für den Datenkanal");

namespace detail {

template <class F>
using Handler = std::shared_ptr<const std::function<F>>;

template <class F>
Handler<F> makeHandler(std::function<F> fn) {
    return fn ? std::make_shared<const std::function<F>>(std::move(fn)) : nullptr;
}

struct ChannelCore {
    std::int64_t id = 0;
    std::string label;

    std::mutex mu;
    bool closed = false;
    Handler<void()> onOpen;
    Handler<void(std::span<const std::uint8_t>, bool)> onMessage;
};

// The C++ side of one peer connection. Events reach it through the registry
// by id; `inFlight` counts the events running in handlers, so close() can
// wait until none runs before the handlers (and what they captured) go.
struct PeerCore {
    std::int64_t id = 0;

    std::mutex mu;
    std::condition_variable idle;
    bool closed = false;
    int inFlight = 0;
    Handler<void(const std::string&)> onCandidate;
    Handler<void()> onGatheringDone;
    Handler<void(const std::string&)> onState;
    Handler<void(std::shared_ptr<DataChannel>)> onDataChannel;
    std::map<std::int64_t, std::shared_ptr<ChannelCore>> channels;
};

}  // namespace detail

namespace {

using detail::ChannelCore;
using detail::Handler;
using detail::PeerCore;

struct Registry {
    std::mutex mu;
    std::unordered_map<std::int64_t, std::shared_ptr<PeerCore>> peers;
};

Registry& registry() {
    static Registry* r = new Registry;  // outlives every Go thread at exit
    return *r;
}

// The connections whose handlers run on this thread, innermost last.
thread_local std::vector<const PeerCore*> activeCores;

bool insideHandler(const PeerCore* core) {
    return std::find(activeCores.begin(), activeCores.end(), core) != activeCores.end();
}

// Admits one event to the handlers of a connection unless it is closed.
class Event {
public:
    explicit Event(std::int64_t pc) {
        {
            std::lock_guard lock(registry().mu);
            auto it = registry().peers.find(pc);
            if (it == registry().peers.end()) return;
            core_ = it->second;
        }
        std::lock_guard lock(core_->mu);
        if (core_->closed) {
            core_.reset();
            return;
        }
        ++core_->inFlight;
        activeCores.push_back(core_.get());
    }
    ~Event() {
        if (!core_) return;
        activeCores.pop_back();
        std::lock_guard lock(core_->mu);
        if (--core_->inFlight == 0) core_->idle.notify_all();
    }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    explicit operator bool() const { return core_ != nullptr; }
    PeerCore& core() const { return *core_; }

    // A copy of a handler, so it survives being replaced or cleared while it runs.
    template <class F>
    Handler<F> handler(Handler<F> PeerCore::*member) const {
        std::lock_guard lock(core_->mu);
        return (*core_).*member;
    }

    std::shared_ptr<ChannelCore> channel(std::int64_t dc) const {
        std::lock_guard lock(core_->mu);
        auto it = core_->channels.find(dc);
        return it == core_->channels.end() ? nullptr : it->second;
    }

private:
    std::shared_ptr<PeerCore> core_;
};

void onPeerEvent(std::int64_t pc, int kind, const char* text, std::size_t len) {
    Event ev(pc);
    if (!ev) return;
    switch (kind) {
    case ORLO_RTC_EVENT_CANDIDATE:
        if (auto h = ev.handler(&PeerCore::onCandidate)) (*h)(std::string(text, len));
        break;
    case ORLO_RTC_EVENT_GATHERING_DONE:
        if (auto h = ev.handler(&PeerCore::onGatheringDone)) (*h)();
        break;
    case ORLO_RTC_EVENT_STATE:
        if (auto h = ev.handler(&PeerCore::onState)) (*h)(std::string(text, len));
        break;
    default:
        break;
    }
}

void onPeerDataChannel(std::int64_t pc, std::int64_t dc, const char* label, std::size_t len) {
    Event ev(pc);
    if (!ev) return;
    auto channel = std::make_shared<ChannelCore>();
    channel->id = dc;
    channel->label.assign(label, len);
    {
        std::lock_guard lock(ev.core().mu);
        ev.core().channels[dc] = channel;
    }
    if (auto h = ev.handler(&PeerCore::onDataChannel)) (*h)(std::make_shared<DataChannel>(channel));
}

void onChannelOpen(std::int64_t pc, std::int64_t dc) {
    Event ev(pc);
    if (!ev) return;
    auto channel = ev.channel(dc);
    if (!channel) return;
    Handler<void()> h;
    {
        std::lock_guard lock(channel->mu);
        if (channel->closed) return;
        h = channel->onOpen;
    }
    if (h) (*h)();
}

void onChannelMessage(std::int64_t pc, std::int64_t dc, const void* data, std::size_t len, int isText) {
    Event ev(pc);
    if (!ev) return;
    auto channel = ev.channel(dc);
    if (!channel) return;
    Handler<void(std::span<const std::uint8_t>, bool)> h;
    {
        std::lock_guard lock(channel->mu);
        if (channel->closed) return;
        h = channel->onMessage;
    }
    if (h) (*h)(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data), len), isText != 0);
}

void installCallbacks() {
    static std::once_flag once;
    std::call_once(once, [] {
        orlo_rtc_callbacks callbacks{};
        callbacks.pc_event = onPeerEvent;
        callbacks.pc_data_channel = onPeerDataChannel;
        callbacks.dc_open = onChannelOpen;
        callbacks.dc_message = onChannelMessage;
        callbacks.log = [](const char* text, std::size_t len) { logLine(std::string_view(text, len)); };
        orlo_rtc_set_callbacks(&callbacks);
    });
}

// Takes ownership of a text allocated by the shim.
std::string takeText(char* text) {
    if (!text) return {};
    std::string s(text);
    orlo_rtc_free(text);
    return s;
}

Status check(int rc, char* err, std::string_view what) {
    std::string reason = takeText(err);
    if (rc == ORLO_RTC_OK) return {};
    if (rc == ORLO_RTC_CLOSED) return fail(wrap(what, ErrClosed));
    return fail(errorf("%s: %s", what, reason));
}

bool loopbackOnly() {
    const char* v = std::getenv("ORLO_RTC_LOOPBACK");
    return v && std::string_view(v) == "1";
}

// Everything a closed connection lets go of, released outside its lock.
struct Released {
    Handler<void(const std::string&)> onCandidate;
    Handler<void()> onGatheringDone;
    Handler<void(const std::string&)> onState;
    Handler<void(std::shared_ptr<DataChannel>)> onDataChannel;
    std::vector<Handler<void()>> onOpen;
    std::vector<Handler<void(std::span<const std::uint8_t>, bool)>> onMessage;
    std::map<std::int64_t, std::shared_ptr<ChannelCore>> channels;
};

void releaseLocked(PeerCore& core, Released& out) {
    out.onCandidate = std::move(core.onCandidate);
    out.onGatheringDone = std::move(core.onGatheringDone);
    out.onState = std::move(core.onState);
    out.onDataChannel = std::move(core.onDataChannel);
    for (auto& [id, channel] : core.channels) {
        std::lock_guard lock(channel->mu);
        channel->closed = true;
        out.onOpen.push_back(std::move(channel->onOpen));
        out.onMessage.push_back(std::move(channel->onMessage));
    }
    out.channels = std::move(core.channels);
    core.channels.clear();
}

template <class F>
void setHandler(PeerCore& core, Handler<F> PeerCore::*member, std::function<F> fn) {
    auto h = detail::makeHandler(std::move(fn));
    std::lock_guard lock(core.mu);
    if (core.closed) return;
    std::swap(core.*member, h);
    // The previous handler is released after the lock.
}

}  // namespace

// ---- DataChannel

const std::string& DataChannel::label() const { return core_->label; }

std::string DataChannel::readyState() const {
    switch (orlo_rtc_dc_ready_state(core_->id)) {
    case ORLO_RTC_DC_CONNECTING:
        return "connecting";
    case ORLO_RTC_DC_OPEN:
        return "open";
    case ORLO_RTC_DC_CLOSING:
        return "closing";
    default:
        return "closed";
    }
}

void DataChannel::onOpen(std::function<void()> handler) {
    auto h = detail::makeHandler(std::move(handler));
    std::lock_guard lock(core_->mu);
    if (!core_->closed) std::swap(core_->onOpen, h);
}

void DataChannel::onMessage(MessageHandler handler) {
    auto h = detail::makeHandler(std::move(handler));
    std::lock_guard lock(core_->mu);
    if (!core_->closed) std::swap(core_->onMessage, h);
}

Status DataChannel::sendBinary(std::span<const std::uint8_t> data) {
    if (data.size() > MaxMessageSize) return fail(ErrMessageTooLarge);
    char* err = nullptr;
    int rc = orlo_rtc_dc_send(core_->id, data.data(), data.size(), 0, &err);
    return check(rc, err, "Senden");
}

Status DataChannel::sendText(std::string_view text) {
    if (text.size() > MaxMessageSize) return fail(ErrMessageTooLarge);
    char* err = nullptr;
    int rc = orlo_rtc_dc_send(core_->id, text.data(), text.size(), 1, &err);
    return check(rc, err, "Senden");
}

std::uint64_t DataChannel::bufferedAmount() const { return orlo_rtc_dc_buffered_amount(core_->id); }

void DataChannel::close() {
    Handler<void()> open;
    Handler<void(std::span<const std::uint8_t>, bool)> message;
    {
        std::lock_guard lock(core_->mu);
        if (core_->closed) return;
        core_->closed = true;
        open = std::move(core_->onOpen);
        message = std::move(core_->onMessage);
    }
    orlo_rtc_dc_close(core_->id);
}

// ---- PeerConnection

Result<std::shared_ptr<PeerConnection>> PeerConnection::create(const std::vector<IceServer>& servers) {
    installCallbacks();

    std::vector<std::vector<const char*>> urls;
    std::vector<orlo_rtc_ice_server> list;
    urls.reserve(servers.size());
    for (const IceServer& s : servers) {
        auto& u = urls.emplace_back();
        for (const std::string& url : s.urls) u.push_back(url.c_str());
        list.push_back({u.data(), u.size(), s.username.c_str(), s.credential.c_str()});
    }
    orlo_rtc_config config{list.data(), list.size(), loopbackOnly() ? 1 : 0};

    char* err = nullptr;
    std::int64_t id = orlo_rtc_pc_create(&config, &err);
    std::string reason = takeText(err);
    if (id <= 0) return fail(errorf("Peer-Verbindung anlegen: %s", reason));

    auto core = std::make_shared<PeerCore>();
    core->id = id;
    {
        std::lock_guard lock(registry().mu);
        registry().peers[id] = core;
    }
    return std::shared_ptr<PeerConnection>(new PeerConnection(std::move(core)));
}

PeerConnection::PeerConnection(std::shared_ptr<PeerCore> core) : core_(std::move(core)) {}

PeerConnection::~PeerConnection() { close(); }

void PeerConnection::onLocalCandidate(std::function<void(const std::string&)> handler) {
    setHandler(*core_, &PeerCore::onCandidate, std::move(handler));
}

void PeerConnection::onGatheringDone(std::function<void()> handler) {
    setHandler(*core_, &PeerCore::onGatheringDone, std::move(handler));
}

void PeerConnection::onConnectionState(std::function<void(const std::string&)> handler) {
    setHandler(*core_, &PeerCore::onState, std::move(handler));
}

void PeerConnection::onDataChannel(std::function<void(std::shared_ptr<DataChannel>)> handler) {
    setHandler(*core_, &PeerCore::onDataChannel, std::move(handler));
}

Status PeerConnection::setRemoteDescription(std::string_view json) {
    std::string text(json);
    char* err = nullptr;
    int rc = orlo_rtc_pc_set_remote_description(core_->id, text.c_str(), &err);
    return check(rc, err, "Entfernte Beschreibung setzen");
}

Status PeerConnection::setLocalDescription(std::string_view json) {
    std::string text(json);
    char* err = nullptr;
    int rc = orlo_rtc_pc_set_local_description(core_->id, text.c_str(), &err);
    return check(rc, err, "Lokale Beschreibung setzen");
}

Result<std::string> PeerConnection::createAnswer() {
    char* out = nullptr;
    char* err = nullptr;
    int rc = orlo_rtc_pc_create_answer(core_->id, &out, &err);
    std::string answer = takeText(out);
    if (auto st = check(rc, err, "Antwort erzeugen"); !st) return fail(st.error());
    return answer;
}

Result<std::string> PeerConnection::createOffer() {
    char* out = nullptr;
    char* err = nullptr;
    int rc = orlo_rtc_pc_create_offer(core_->id, &out, &err);
    std::string offer = takeText(out);
    if (auto st = check(rc, err, "Angebot erzeugen"); !st) return fail(st.error());
    return offer;
}

Result<std::optional<std::string>> PeerConnection::localDescription() const {
    char* out = nullptr;
    int rc = orlo_rtc_pc_local_description(core_->id, &out);
    std::optional<std::string> desc;
    if (out) desc = takeText(out);
    if (auto st = check(rc, nullptr, "Lokale Beschreibung lesen"); !st) return fail(st.error());
    return desc;
}

Status PeerConnection::addIceCandidate(std::string_view json) {
    std::string text(json);
    char* err = nullptr;
    int rc = orlo_rtc_pc_add_ice_candidate(core_->id, text.c_str(), &err);
    return check(rc, err, "ICE-Kandidat hinzufügen");
}

Result<std::shared_ptr<DataChannel>> PeerConnection::createDataChannel(std::string_view label) {
    std::string text(label);
    std::int64_t dc = 0;
    char* err = nullptr;
    // Registered before the shim can deliver its first event.
    auto channel = std::make_shared<ChannelCore>();
    channel->label = text;
    std::unique_lock lock(core_->mu);
    if (core_->closed) return fail(wrap("Datenkanal anlegen", ErrClosed));
    int rc = orlo_rtc_pc_create_data_channel(core_->id, text.c_str(), &dc, &err);
    if (rc == ORLO_RTC_OK) {
        channel->id = dc;
        core_->channels[dc] = channel;
    }
    lock.unlock();
    if (auto st = check(rc, err, "Datenkanal anlegen"); !st) return fail(st.error());
    return std::make_shared<DataChannel>(channel);
}

void PeerConnection::close() {
    PeerCore& core = *core_;
    const bool inside = insideHandler(&core);
    Released released;
    bool first = false;
    {
        std::unique_lock lock(core.mu);
        first = !core.closed;
        core.closed = true;
        if (first) releaseLocked(core, released);
        // Inside a handler the wait would never end: that handler is one of
        // those counted. A later close from outside waits instead.
        if (!inside) core.idle.wait(lock, [&] { return core.inFlight == 0; });
    }
    if (!first) return;
    {
        std::lock_guard lock(registry().mu);
        registry().peers.erase(core.id);
    }
    orlo_rtc_pc_close(core.id, inside ? 0 : 1);
}

}  // namespace orlo::rtc
