// Local candidates leave the WebRTC thread at once and reach the server in
// the order found, however long the signalling write takes.
#include "agent/session/candidate_outbox.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "base/format.hpp"
#include "base/log.hpp"
#include "base/task_group.hpp"

namespace orlo {
namespace {

using namespace std::chrono_literals;

constexpr auto limit = 15s;

// A signalling writer that records what it writes and can be held inside a
// write, as a stalled server connection holds Client::send.
class StallableWriter {
public:
    void send(const std::string& candidate) {
        std::unique_lock lock(mu_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !stalled_; });
        written_.push_back(candidate);
        changed_.notify_all();
    }
    void stall() {
        std::lock_guard lock(mu_);
        stalled_ = true;
    }
    void release() {
        std::lock_guard lock(mu_);
        stalled_ = false;
        changed_.notify_all();
    }
    // Waits until a write has begun (and is held, when stalled).
    bool waitEntered() {
        std::unique_lock lock(mu_);
        return changed_.wait_for(lock, limit, [this] { return entered_; });
    }
    bool waitWritten(std::size_t n) {
        std::unique_lock lock(mu_);
        return changed_.wait_for(lock, limit, [&] { return written_.size() >= n; });
    }
    std::vector<std::string> written() {
        std::lock_guard lock(mu_);
        return written_;
    }

private:
    std::mutex mu_;
    std::condition_variable changed_;
    bool stalled_ = false;
    bool entered_ = false;
    std::vector<std::string> written_;
};

std::vector<std::string> numbered(int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i <= to; ++i) out.push_back(format("c%d", i));
    return out;
}

class CandidateOutboxTest : public ::testing::Test {
protected:
    ~CandidateOutboxTest() override {
        writer.release();
        tasks.close();
    }
    // Reports candidates the way the WebRTC layer does, on a thread of its
    // own; false when that thread did not get them all off its hands in time.
    bool reportOnOtherThread(const std::vector<std::string>& found) {
        auto done = std::async(std::launch::async, [&] {
            for (const std::string& c : found) outbox.found(c);
        });
        const bool returned = done.wait_for(limit) == std::future_status::ready;
        if (!returned) writer.release();  // lets the thread end before `found` goes
        return returned;
    }

    StallableWriter writer;
    TaskGroup tasks;
    CandidateOutbox outbox{[this](const std::string& c) { writer.send(c); },
                           [this](std::function<void()> task) { return tasks.spawn(std::move(task)); }};
};

TEST_F(CandidateOutboxTest, FindingReturnsWhileTheWriteIsStalledAndOrderIsKept) {
    writer.stall();
    outbox.answerSent();
    ASSERT_TRUE(reportOnOtherThread({"c1"}));
    ASSERT_TRUE(writer.waitEntered());
    EXPECT_TRUE(reportOnOtherThread(numbered(2, 40)));
    EXPECT_TRUE(writer.written().empty());
    writer.release();
    ASSERT_TRUE(writer.waitWritten(40));
    outbox.waitIdle();
    EXPECT_EQ(writer.written(), numbered(1, 40));
}

TEST_F(CandidateOutboxTest, CandidatesFoundBeforeTheAnswerFollowIt) {
    outbox.found("c1");
    outbox.found("c2");
    outbox.waitIdle();
    EXPECT_TRUE(writer.written().empty());
    outbox.answerSent();
    outbox.found("c3");
    ASSERT_TRUE(writer.waitWritten(3));
    outbox.waitIdle();
    EXPECT_EQ(writer.written(), numbered(1, 3));
}

TEST_F(CandidateOutboxTest, NothingIsWrittenOnceClosed) {
    writer.stall();
    outbox.answerSent();
    outbox.found("c1");
    ASSERT_TRUE(writer.waitEntered());
    outbox.found("c2");
    outbox.found("c3");
    outbox.close();  // while c1's write is stalled, and without waiting for it
    outbox.found("c4");
    outbox.answerSent();
    writer.release();
    outbox.waitIdle();
    tasks.close();
    EXPECT_EQ(writer.written(), numbered(1, 1));
}

TEST_F(CandidateOutboxTest, WaitingCandidatesAreBounded) {
    LogCapture log;
    const auto found = numbered(1, static_cast<int>(CandidateOutbox::MaxWaiting) + 10);
    for (const std::string& c : found) outbox.found(c);
    outbox.answerSent();
    ASSERT_TRUE(writer.waitWritten(CandidateOutbox::MaxWaiting));
    outbox.waitIdle();
    EXPECT_EQ(writer.written(), numbered(1, static_cast<int>(CandidateOutbox::MaxWaiting)));
    EXPECT_EQ(log.messages(), std::vector<std::string>{"ICE-Kandidaten: zu viele wartend, weitere verworfen"});
    // Room again once written.
    outbox.found("danach");
    ASSERT_TRUE(writer.waitWritten(CandidateOutbox::MaxWaiting + 1));
    EXPECT_EQ(writer.written().back(), "danach");
}

TEST(CandidateOutbox, ATaskThatCannotStartLeavesTheCandidatesForTheNext) {
    std::vector<std::string> written;
    int starts = 0;
    CandidateOutbox outbox([&](const std::string& c) { written.push_back(c); },
                           [&](std::function<void()> task) {
                               // The first start fails; later ones run the task at once.
                               if (starts++ == 0) return false;
                               task();
                               return true;
                           });
    outbox.answerSent();
    outbox.found("c1");
    EXPECT_TRUE(written.empty());
    outbox.waitIdle();
    outbox.found("c2");
    EXPECT_EQ(written, numbered(1, 2));
}

}  // namespace
}  // namespace orlo
