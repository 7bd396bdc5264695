#include "support/fake_channel.hpp"

namespace orlo::test {

FakeChannel::FakeChannel(std::string label, std::string state) : label_(std::move(label)), state_(std::move(state)) {}

std::string FakeChannel::readyState() const {
    std::lock_guard lock(mu_);
    return state_;
}

void FakeChannel::onOpen(std::function<void()> handler) {
    std::lock_guard lock(mu_);
    onOpen_ = std::move(handler);
}

void FakeChannel::onMessage(MessageHandler handler) {
    std::lock_guard lock(mu_);
    onMessage_ = std::move(handler);
}

Status FakeChannel::sendBinary(std::span<const std::uint8_t> data) {
    std::lock_guard lock(mu_);
    if (sendError_) return fail(*sendError_);
    if (state_ != "open") return fail(rtc::ErrClosed);
    if (data.size() > rtc::MaxMessageSize) return fail(rtc::ErrMessageTooLarge);
    sent_.push_back({std::string(data.begin(), data.end()), false});
    changed_.notify_all();
    return {};
}

Status FakeChannel::sendText(std::string_view text) {
    std::lock_guard lock(mu_);
    if (sendError_) return fail(*sendError_);
    if (state_ != "open") return fail(rtc::ErrClosed);
    if (text.size() > rtc::MaxMessageSize) return fail(rtc::ErrMessageTooLarge);
    sent_.push_back({std::string(text), true});
    changed_.notify_all();
    return {};
}

std::uint64_t FakeChannel::bufferedAmount() const {
    std::lock_guard lock(mu_);
    return buffered_;
}

void FakeChannel::close() { setState("closed"); }

void FakeChannel::setState(std::string state) {
    std::lock_guard lock(mu_);
    state_ = std::move(state);
}

void FakeChannel::setBuffered(std::uint64_t bytes) {
    std::lock_guard lock(mu_);
    buffered_ = bytes;
}

void FakeChannel::failSends(std::optional<Error> err) {
    std::lock_guard lock(mu_);
    sendError_ = std::move(err);
}

void FakeChannel::open() {
    std::function<void()> handler;
    {
        std::lock_guard lock(mu_);
        state_ = "open";
        handler = onOpen_;
    }
    if (handler) handler();
}

void FakeChannel::deliver(std::string_view data, bool isText) {
    MessageHandler handler;
    {
        std::lock_guard lock(mu_);
        handler = onMessage_;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    if (handler) handler(std::span(bytes, data.size()), isText);
}

std::vector<FakeChannel::Sent> FakeChannel::sent() const {
    std::lock_guard lock(mu_);
    return sent_;
}

std::vector<std::string> FakeChannel::texts() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const Sent& s : sent_) {
        if (s.isText) out.push_back(s.data);
    }
    return out;
}

bool FakeChannel::waitSent(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return sent_.size() >= n; });
}

}  // namespace orlo::test
