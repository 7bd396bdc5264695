// A data channel without a connection: records what is sent on it (refusing
// what the real one refuses: messages above rtc::MaxMessageSize) and lets
// the test set its state, its send queue and send failures, and deliver
// messages to the handler the code under test installed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "rtc/peer_connection.hpp"

namespace orlo::test {

class FakeChannel final : public rtc::DataChannel {
public:
    struct Sent {
        std::string data;
        bool isText = false;
    };

    explicit FakeChannel(std::string label, std::string state = "open");

    const std::string& label() const override { return label_; }
    std::string readyState() const override;
    void onOpen(std::function<void()> handler) override;
    void onMessage(MessageHandler handler) override;
    Status sendBinary(std::span<const std::uint8_t> data) override;
    Status sendText(std::string_view text) override;
    std::uint64_t bufferedAmount() const override;
    void close() override;

    void setState(std::string state);
    void setBuffered(std::uint64_t bytes);
    // Sends fail with this error from now on; none lets them succeed again.
    void failSends(std::optional<Error> err);

    // Calls the installed handlers on this thread.
    void open();
    void deliver(std::string_view data, bool isText = true);

    std::vector<Sent> sent() const;
    // Texts sent so far, in order.
    std::vector<std::string> texts() const;
    // Waits in real time until at least `n` messages were sent.
    bool waitSent(std::size_t n, std::chrono::milliseconds timeout) const;

private:
    const std::string label_;
    mutable std::mutex mu_;
    mutable std::condition_variable changed_;
    std::string state_;
    std::uint64_t buffered_ = 0;
    std::optional<Error> sendError_;
    std::vector<Sent> sent_;
    std::function<void()> onOpen_;
    MessageHandler onMessage_;
};

}  // namespace orlo::test
