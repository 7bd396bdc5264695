#include "agent/session/candidate_outbox.hpp"

#include <utility>

#include "base/log.hpp"

namespace orlo {

void CandidateOutbox::found(std::string candidate) {
    {
        std::lock_guard lock(mu_);
        if (closed_) return;
        if (waiting_.size() >= MaxWaiting) {
            if (!dropReported_) logLine("ICE-Kandidaten: zu viele wartend, weitere verworfen");
            dropReported_ = true;
            return;
        }
        waiting_.push_back(std::move(candidate));
        if (!released_ || writing_) return;
        writing_ = true;
    }
    startWriter();
}

void CandidateOutbox::answerSent() {
    {
        std::lock_guard lock(mu_);
        released_ = true;
        if (closed_ || writing_ || waiting_.empty()) return;
        writing_ = true;
    }
    startWriter();
}

void CandidateOutbox::close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    waiting_.clear();
}

void CandidateOutbox::waitIdle() {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [this] { return !writing_; });
}

void CandidateOutbox::startWriter() {
    if (spawn_([this] { write(); })) return;
    // No task to be had (or the session is closing): the candidates stay
    // queued, and the next one found tries again.
    std::lock_guard lock(mu_);
    writing_ = false;
    idle_.notify_all();
}

void CandidateOutbox::write() {
    for (;;) {
        std::string candidate;
        {
            std::lock_guard lock(mu_);
            if (closed_ || waiting_.empty()) {
                writing_ = false;
                idle_.notify_all();
                return;
            }
            candidate = std::move(waiting_.front());
            waiting_.pop_front();
        }
        send_(candidate);
    }
}

}  // namespace orlo
