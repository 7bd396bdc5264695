// Ctrl+C and termination requests (SIGINT, SIGTERM) as an ordinary callback:
// the terminal's counterpart of a window's close box.
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "base/error.hpp"

namespace orlo {

class InterruptWatch {
public:
    // Calls `onInterrupt` on a thread of the watch for every SIGINT or SIGTERM
    // the process receives while the watch lives; the signals then no longer
    // end the process by themselves. One watch at a time.
    static Result<std::unique_ptr<InterruptWatch>> start(std::function<void()> onInterrupt);

    // Puts the signals' previous handling back, then waits for a running
    // callback to finish.
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

private:
    explicit InterruptWatch(std::function<void()> onInterrupt);
    void watch();

    std::function<void()> onInterrupt_;
    std::thread thread_;
};

}  // namespace orlo
