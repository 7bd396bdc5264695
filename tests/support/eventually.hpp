// Waiting in real time for what another thread or process does.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace orlo::test {

// Polls `done` until it holds or `limit` has passed; the last answer.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace orlo::test
