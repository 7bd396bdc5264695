// Polling for the Win32 checks: what another thread or process does on the
// screen shows up a little later.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace orlo::test {

// Polls `done` until it holds or `limit` has passed; the last answer.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace orlo::test
