#include "state/login_limiter.hpp"

namespace orlo::server {

void LoginLimiter::prune(State& s, TimePoint now) const {
    while (!s.failures.empty() && s.failures.front() <= now - rules_.window) s.failures.pop_front();
}

std::optional<Duration> LoginLimiter::lockedFor(const std::string& key) {
    auto it = keys_.find(key);
    if (it == keys_.end()) return std::nullopt;
    const TimePoint now = clock_.now();
    if (it->second.lockedUntil > now) return it->second.lockedUntil - now;
    prune(it->second, now);
    if (it->second.failures.empty()) keys_.erase(it);
    return std::nullopt;
}

void LoginLimiter::failed(const std::string& key) {
    if (keys_.size() > 1024) sweep();
    const TimePoint now = clock_.now();
    State& s = keys_[key];
    prune(s, now);
    s.failures.push_back(now);
    if (s.failures.size() >= rules_.maxFailures) {
        s.lockedUntil = now + rules_.lockout;
        s.failures.clear();
    }
}

void LoginLimiter::sweep() {
    const TimePoint now = clock_.now();
    for (auto it = keys_.begin(); it != keys_.end();) {
        prune(it->second, now);
        const bool stale = it->second.lockedUntil <= now && it->second.failures.empty();
        it = stale ? keys_.erase(it) : std::next(it);
    }
}

void LoginLimiter::succeeded(const std::string& key) { keys_.erase(key); }

}  // namespace orlo::server
