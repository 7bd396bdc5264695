// Keeps a rectangle of the synthetic desktop changing, so the stream has a
// new picture in every cycle: the frame rate then follows the session's
// pacing alone, which the page measures.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace orlo {
class SyntheticDesktop;
}

namespace orlo::e2e {

class DeskAnimator {
public:
    struct Rect {
        std::int64_t x, y, w, h;
    };

    // Changes `rect` of `desk` every `interval` until destroyed.
    DeskAnimator(std::shared_ptr<SyntheticDesktop> desk, Rect rect, std::chrono::milliseconds interval);
    // Stops the changes and waits for the thread.
    ~DeskAnimator();
    DeskAnimator(const DeskAnimator&) = delete;
    DeskAnimator& operator=(const DeskAnimator&) = delete;

private:
    void run();

    std::shared_ptr<SyntheticDesktop> desk_;
    Rect rect_;
    std::chrono::milliseconds interval_;
    std::mutex mu_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace orlo::e2e
