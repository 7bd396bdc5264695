#include "agent/screen/tile_pool.hpp"

#include <algorithm>
#include <system_error>

namespace orlo {

TilePool& TilePool::shared() {
    // Never destroyed: the workers may still wait for work when the process
    // ends, and joining them from a static destructor gains nothing.
    static TilePool* pool = new TilePool(std::max(1u, std::thread::hardware_concurrency()) - 1);
    return *pool;
}

TilePool::TilePool(unsigned workers) {
    for (unsigned i = 0; i < workers; ++i) {
        try {
            workers_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            break;  // out of threads: the callers do the rest themselves
        }
    }
}

TilePool::~TilePool() {
    {
        std::lock_guard lock(mu_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
}

TilePool::Batch* TilePool::take(std::size_t& index) {
    while (!batches_.empty()) {
        Batch* b = batches_.front();
        if (b->next < b->count) {
            index = b->next++;
            if (b->next == b->count) batches_.pop_front();
            return b;
        }
        batches_.pop_front();
    }
    return nullptr;
}

void TilePool::finish(Batch& b) {
    if (++b.done == b.count) b.finished.notify_all();
}

void TilePool::runBatch(std::size_t count, void* job, void (*call)(void*, std::size_t) noexcept) {
    Batch batch{job, call, count};
    std::unique_lock lock(mu_);
    batches_.push_back(&batch);
    wake_.notify_all();
    // Work on this batch alongside the workers; once its last index is
    // handed out, wait for the calls still running elsewhere.
    while (batch.next < batch.count) {
        const std::size_t index = batch.next++;
        if (batch.next == batch.count) {
            batches_.erase(std::find(batches_.begin(), batches_.end(), &batch));
        }
        lock.unlock();
        call(job, index);
        lock.lock();
        finish(batch);
    }
    batch.finished.wait(lock, [&] { return batch.done == batch.count; });
}

void TilePool::work() {
    std::unique_lock lock(mu_);
    for (;;) {
        std::size_t index = 0;
        Batch* b = take(index);
        if (b == nullptr) {
            if (stop_) return;
            wake_.wait(lock);
            continue;
        }
        lock.unlock();
        b->call(b->job, index);
        lock.lock();
        finish(*b);
    }
}

}  // namespace orlo
