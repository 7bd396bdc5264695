// The technician's console for tests: a WebRTC peer in this process that
// offers the session's data channels, takes the agent's answer and
// candidates, and records what the agent sends on each channel. Run inside a
// network namespace that holds only lo, with ORLO_RTC_LOOPBACK=1.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "protocol/msg.hpp"
#include "rtc/peer_connection.hpp"

namespace orlo::test {

// The channels a real console opens, in its order.
inline const std::vector<std::string> ConsoleLabels = {"screen", "control", "input", "file", "share"};

class TestConsole {
public:
    struct Message {
        std::string data;
        bool isText = false;
    };

    // Creates the peer and the channels `labels`, which the offer carries.
    explicit TestConsole(const std::vector<std::string>& labels = ConsoleLabels);
    ~TestConsole();
    TestConsole(const TestConsole&) = delete;
    TestConsole& operator=(const TestConsole&) = delete;

    // The offer (description JSON), already set as the local description.
    Result<std::string> offer();
    // The console's candidates go to `sink` (the agent's AddICE), those
    // found earlier at once. Call once the agent has the offer.
    void sendCandidatesTo(std::function<void(const std::string& candidate)> sink);
    // A signalling message from the agent: "answer" is applied, "ice" is
    // added (held back until the answer is in); others are ignored.
    void receive(const Msg& msg);

    // Opens one more channel on the running connection.
    Status openChannel(const std::string& label);

    // Null for a label the console never opened.
    std::shared_ptr<rtc::DataChannel> channel(const std::string& label) const;
    std::vector<Message> messages(const std::string& label) const;
    // The first error of applying the agent's answer or candidates.
    std::optional<Error> signallingError() const;

    // Wait in real time; false on time-out.
    bool waitOpen(const std::string& label, std::chrono::milliseconds timeout) const;
    bool waitMessages(const std::string& label, std::size_t n, std::chrono::milliseconds timeout) const;

    void close();

private:
    void addChannel(const std::string& label, std::shared_ptr<rtc::DataChannel> dc);
    void applyCandidate(const std::string& candidate);

    std::shared_ptr<rtc::PeerConnection> pc_;
    mutable std::mutex mu_;
    mutable std::condition_variable changed_;
    std::map<std::string, std::shared_ptr<rtc::DataChannel>> channels_;
    std::map<std::string, bool> open_;
    std::map<std::string, std::vector<Message>> received_;
    std::function<void(const std::string&)> sink_;
    std::vector<std::string> ownCandidates_;    // found before there was a sink
    bool answered_ = false;
    std::vector<std::string> agentCandidates_;  // arrived before the answer
    std::optional<Error> error_;
};

}  // namespace orlo::test
