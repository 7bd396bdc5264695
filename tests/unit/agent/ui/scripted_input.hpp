// Typed lines for the terminal UI's questions, given by the test while a
// question waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

#include "agent/ui/line_input.hpp"

namespace orlo::test {

class ScriptedInput final : public LineInput {
public:
    void type(std::string line) {
        std::lock_guard lock(mu_);
        lines_.push_back(std::move(line));
        changed_.notify_all();
    }
    // The input ends (standard input closed).
    void end() {
        std::lock_guard lock(mu_);
        ended_ = true;
        changed_.notify_all();
    }
    // Waits in real time until the UI has started waiting for its `n`th line.
    bool waitForReads(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mu_);
        return changed_.wait_for(lock, timeout, [&] { return reads_ >= n; });
    }
    std::size_t discards() const {
        std::lock_guard lock(mu_);
        return discards_;
    }

    void discardPending() override {
        std::lock_guard lock(mu_);
        lines_.clear();
        ++discards_;
    }

    std::optional<std::string> readLine(const Context& ctx) override {
        Registration wake = ctx.onCancel([this] {
            std::lock_guard lock(mu_);
            changed_.notify_all();
        });
        std::unique_lock lock(mu_);
        ++reads_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !lines_.empty() || ended_ || ctx.done(); });
        if (lines_.empty()) return std::nullopt;
        std::string line = std::move(lines_.front());
        lines_.pop_front();
        return line;
    }

private:
    mutable std::mutex mu_;
    std::condition_variable changed_;
    std::deque<std::string> lines_;
    bool ended_ = false;
    std::size_t reads_ = 0;
    std::size_t discards_ = 0;
};

}  // namespace orlo::test
