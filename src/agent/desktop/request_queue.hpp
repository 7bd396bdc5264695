// An unbuffered hand-over of requests to one serving thread.
//
// A caller's hand-over completes only when the serving thread takes the
// request, so nothing piles up behind a closed desktop: once quit is set, a
// request not yet taken fails at once, while a request already taken runs to
// its end and its caller still waits for it.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace orlo {

class requestQueue {
public:
    requestQueue() = default;
    requestQueue(const requestQueue&) = delete;
    requestQueue& operator=(const requestQueue&) = delete;

    // Hands `fn` to the serving thread and blocks until it has run there.
    // False, without running `fn`, when quit was set before it was taken.
    bool submit(const std::function<void()>& fn);

    // Serving side: waits until a request arrives or quit is set. Runs the
    // request (oldest first) and returns true; returns false once quit is set.
    bool serveOne();

    // Serving side for a thread that waits on more than this queue: runs the
    // oldest offered request and returns true; false at once when none is
    // offered or quit is set.
    bool serveReady();
    // Runs `wake` (under the queue's lock, so it must not block) whenever a
    // request is offered or quit is set. Set before the first request.
    void onOffer(std::function<void()> wake);

    // Sets quit; true only for the call that set it.
    bool quit();
    bool quitting() const;

private:
    struct slot {
        const std::function<void()>* fn;
        bool taken = false;
        bool done = false;
    };

    void runFront(std::unique_lock<std::mutex>& lock);

    std::function<void()> wake_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<slot*> offered_;
    bool quit_ = false;
};

}  // namespace orlo
