// Lets a group of threads start at the same moment, to provoke races.
// std::latch would do, but it waits on atomics, which at times never wake in
// the mingw build of libstdc++ 12; this one waits on a condition variable.
#pragma once

#include <condition_variable>
#include <mutex>

namespace orlo::test {

class StartLine {
public:
    explicit StartLine(int threads) : waiting_(threads) {}

    void arriveAndWait() {
        std::unique_lock lock(mu_);
        if (--waiting_ == 0) {
            go_.notify_all();
            return;
        }
        go_.wait(lock, [&] { return waiting_ == 0; });
    }

private:
    std::mutex mu_;
    std::condition_variable go_;
    int waiting_;
};

}  // namespace orlo::test
