#include "support/test_console.hpp"

#include <utility>

namespace orlo::test {

TestConsole::TestConsole(const std::vector<std::string>& labels) {
    auto pc = rtc::PeerConnection::create({});
    if (!pc) {
        error_ = pc.error();
        return;
    }
    pc_ = std::move(*pc);
    pc_->onLocalCandidate([this](const std::string& candidate) {
        std::function<void(const std::string&)> sink;
        {
            std::lock_guard lock(mu_);
            if (!sink_) {
                ownCandidates_.push_back(candidate);
                return;
            }
            sink = sink_;
        }
        sink(candidate);
    });
    for (const auto& label : labels) {
        if (auto st = openChannel(label); !st && !error_) error_ = st.error();
    }
}

TestConsole::~TestConsole() { close(); }

void TestConsole::close() {
    if (pc_) pc_->close();
}

Result<std::string> TestConsole::offer() {
    if (!pc_) return fail(error_.value_or(Error("keine Verbindung")));
    auto offer = pc_->createOffer();
    if (!offer) return offer;
    if (auto st = pc_->setLocalDescription(*offer); !st) return fail(st.error());
    return offer;
}

void TestConsole::sendCandidatesTo(std::function<void(const std::string&)> sink) {
    std::vector<std::string> early;
    {
        std::lock_guard lock(mu_);
        sink_ = sink;
        early.swap(ownCandidates_);
    }
    for (const auto& c : early) sink(c);
}

void TestConsole::receive(const Msg& msg) {
    if (msg.Type == msgtype::Answer) {
        Status st = pc_->setRemoteDescription(msg.SDP);
        std::vector<std::string> held;
        {
            std::lock_guard lock(mu_);
            if (!st && !error_) error_ = st.error();
            answered_ = true;
            held.swap(agentCandidates_);
        }
        for (const auto& c : held) applyCandidate(c);
    } else if (msg.Type == msgtype::ICE) {
        {
            std::lock_guard lock(mu_);
            if (!answered_) {
                agentCandidates_.push_back(msg.Candidate);
                return;
            }
        }
        applyCandidate(msg.Candidate);
    }
}

void TestConsole::applyCandidate(const std::string& candidate) {
    Status st = pc_->addIceCandidate(candidate);
    // A closed console refuses late candidates; that is no fault of the agent.
    if (!st && !is(st.error(), rtc::ErrClosed)) {
        std::lock_guard lock(mu_);
        if (!error_) error_ = st.error();
    }
}

Status TestConsole::openChannel(const std::string& label) {
    auto dc = pc_->createDataChannel(label);
    if (!dc) return fail(dc.error());
    addChannel(label, *dc);
    return {};
}

void TestConsole::addChannel(const std::string& label, std::shared_ptr<rtc::DataChannel> dc) {
    {
        std::lock_guard lock(mu_);
        channels_[label] = dc;
    }
    dc->onOpen([this, label] {
        std::lock_guard lock(mu_);
        open_[label] = true;
        changed_.notify_all();
    });
    dc->onMessage([this, label](std::span<const std::uint8_t> data, bool isText) {
        std::lock_guard lock(mu_);
        received_[label].push_back({std::string(data.begin(), data.end()), isText});
        changed_.notify_all();
    });
}

std::shared_ptr<rtc::DataChannel> TestConsole::channel(const std::string& label) const {
    std::lock_guard lock(mu_);
    auto it = channels_.find(label);
    return it == channels_.end() ? nullptr : it->second;
}

std::vector<TestConsole::Message> TestConsole::messages(const std::string& label) const {
    std::lock_guard lock(mu_);
    auto it = received_.find(label);
    return it == received_.end() ? std::vector<Message>{} : it->second;
}

std::optional<Error> TestConsole::signallingError() const {
    std::lock_guard lock(mu_);
    return error_;
}

bool TestConsole::waitOpen(const std::string& label, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] {
        auto it = open_.find(label);
        return it != open_.end() && it->second;
    });
}

bool TestConsole::waitMessages(const std::string& label, std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] {
        auto it = received_.find(label);
        return it != received_.end() && it->second.size() >= n;
    });
}

}  // namespace orlo::test
