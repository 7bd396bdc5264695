// A fixed set of threads on which the tiles of a frame are compressed side
// by side. One pool serves every encoder of the process, so any number of
// sessions together keep at most one thread per core busy with JPEG work
// beyond their own stream threads. The thread that hands in a batch works
// on it too: a batch always makes progress, also while the workers are busy
// with another session's frame.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace orlo {

class TilePool {
public:
    // The process's pool: one worker less than the machine has cores (the
    // caller is the last one), started on first use and never stopped.
    static TilePool& shared();

    // A pool with `workers` threads of its own (fewer when the system gives
    // no more); with none, run() does all the work on the calling thread.
    explicit TilePool(unsigned workers);
    // Stops and joins the workers; no run() may be in progress.
    ~TilePool();
    TilePool(const TilePool&) = delete;
    TilePool& operator=(const TilePool&) = delete;

    // Calls job(i) once for every i in [0, count), on this thread and the
    // workers, and returns when all calls have returned. `job` must be safe
    // to call from several threads at once and must not throw: a batch that
    // unwound while workers still ran its jobs would leave them its freed
    // stack, so an exception ends the process at once instead.
    template <class Job>
    void run(std::size_t count, Job& job) {
        if (count <= 1 || workers_.empty()) {
            for (std::size_t i = 0; i < count; ++i) job(i);
            return;
        }
        runBatch(count, &job, [](void* j, std::size_t i) noexcept { (*static_cast<Job*>(j))(i); });
    }

private:
    struct Batch {
        void* job;
        void (*call)(void*, std::size_t) noexcept;
        std::size_t count;
        std::size_t next = 0;  // the next index to hand out
        std::size_t done = 0;  // calls that have returned
        std::condition_variable finished;
    };

    void runBatch(std::size_t count, void* job, void (*call)(void*, std::size_t) noexcept);
    void work();
    // The next index of the oldest batch that has one left, or null; under mu_.
    Batch* take(std::size_t& index);
    // Counts one call of `b` as returned; under mu_.
    void finish(Batch& b);

    std::mutex mu_;
    std::condition_variable wake_;
    std::deque<Batch*> batches_;  // with indices left to hand out, oldest first
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace orlo
