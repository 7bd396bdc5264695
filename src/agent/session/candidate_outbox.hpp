// Local ICE candidates on their way to the server.
//
// The WebRTC layer reports candidates on its own threads, which must only
// hand off: the signalling write takes the client's write lock and may wait
// seconds for a stalled server connection, and meanwhile the layer would
// report nothing more. So found() only queues, and a task writes the queue
// in the order the candidates were found.
//
// Candidates found before the answer went out wait for it, since the console
// cannot use a candidate before it has the answer; answerSent() lets them go.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace orlo {

class CandidateOutbox {
public:
    using Send = std::function<void(const std::string& candidate)>;
    // Starts a task; false when none could be started.
    using Spawn = std::function<bool(std::function<void()>)>;

    // A connection gathers a few candidates per network interface and ICE
    // server; far more waiting means something is wrong, and each one costs
    // a signalling message.
    static constexpr std::size_t MaxWaiting = 256;

    CandidateOutbox(Send send, Spawn spawn) : send_(std::move(send)), spawn_(std::move(spawn)) {}
    CandidateOutbox(const CandidateOutbox&) = delete;
    CandidateOutbox& operator=(const CandidateOutbox&) = delete;

    // Queues a candidate; never waits for a write. Dropped once closed or
    // when MaxWaiting are waiting.
    void found(std::string candidate);
    // The answer has been sent: candidates go out from now on.
    void answerSent();
    // Drops the waiting candidates; no write starts after this. Does not
    // wait for a write in progress (see waitIdle).
    void close();
    // Waits until no write is in progress or about to start.
    void waitIdle();

private:
    void startWriter();
    void write();

    const Send send_;
    const Spawn spawn_;
    std::mutex mu_;
    std::condition_variable idle_;
    std::deque<std::string> waiting_;  // guarded by mu_
    bool released_ = false;            // guarded by mu_: the answer went out
    bool writing_ = false;             // guarded by mu_: a writer task runs or is being started
    bool closed_ = false;              // guarded by mu_
    bool dropReported_ = false;        // guarded by mu_
};

}  // namespace orlo
