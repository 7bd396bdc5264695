// Threads started for blocking work (session requests, reboots, code
// refreshes, a session's stream and file deliveries). Finished threads are
// joined at the next start, so a long-lived owner does not collect them;
// the rest are joined when the group is closed or destroyed, so no thread
// outlives what it uses.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace orlo {

class TaskGroup {
public:
    TaskGroup() = default;
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;
    ~TaskGroup() { wait(); }

    // Starts `fn` on a thread of its own; false, without starting it, once
    // the group is closed or when the system has no thread to give.
    bool spawn(std::function<void()> fn);
    // Joins every thread, also those started meanwhile.
    void wait();
    // Refuses later starts, then joins every thread.
    void close();
    // Threads not yet joined (running ones and those finished since the
    // last start).
    std::size_t held();

private:
    struct Task {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex mu_;
    std::list<Task> tasks_;
    bool closed_ = false;
};

}  // namespace orlo
