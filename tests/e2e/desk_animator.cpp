#include "desk_animator.hpp"

#include "agent/desktop/synthetic_desktop.hpp"

namespace orlo::e2e {

DeskAnimator::DeskAnimator(std::shared_ptr<SyntheticDesktop> desk, Rect rect, std::chrono::milliseconds interval)
    : desk_(std::move(desk)), rect_(rect), interval_(interval), thread_([this] { run(); }) {}

DeskAnimator::~DeskAnimator() {
    {
        std::lock_guard lock(mu_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void DeskAnimator::run() {
    std::unique_lock lock(mu_);
    while (!wake_.wait_for(lock, interval_, [this] { return stop_; })) {
        desk_->changeRegion(rect_.x, rect_.y, rect_.w, rect_.h);
    }
}

}  // namespace orlo::e2e
