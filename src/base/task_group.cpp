#include "base/task_group.hpp"

#include <system_error>
#include <utility>

namespace orlo {

bool TaskGroup::spawn(std::function<void()> fn) {
    std::list<Task> finished;
    std::lock_guard lock(mu_);
    if (closed_) return false;
    for (auto it = tasks_.begin(); it != tasks_.end();) {
        auto next = std::next(it);
        if (it->done->load()) finished.splice(finished.end(), tasks_, it);
        it = next;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread;
    try {
        thread = std::thread([fn = std::move(fn), done] {
            fn();
            done->store(true);
        });
    } catch (const std::system_error&) {
        // Out of threads: the caller treats it like a refused start, rather
        // than the exception ending the process.
    }
    // These have returned from their work: joining them does not wait.
    for (Task& task : finished) task.thread.join();
    if (!thread.joinable()) return false;
    tasks_.push_back(Task{std::move(thread), done});
    return true;
}

void TaskGroup::wait() {
    for (;;) {
        std::list<Task> running;
        {
            std::lock_guard lock(mu_);
            running.swap(tasks_);
        }
        if (running.empty()) return;
        for (Task& task : running) task.thread.join();
    }
}

void TaskGroup::close() {
    {
        std::lock_guard lock(mu_);
        closed_ = true;
    }
    wait();
}

std::size_t TaskGroup::held() {
    std::lock_guard lock(mu_);
    return tasks_.size();
}

}  // namespace orlo
