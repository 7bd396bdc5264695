#include "util/log_throttle.hpp"

namespace orlo::server {

std::optional<std::size_t> LogThrottle::allow(const std::string& key) {
    const TimePoint now = clock_.now();
    auto it = keys_.find(key);
    if (it != keys_.end() && now - it->second.last < period_) {
        ++it->second.held;
        return std::nullopt;
    }
    if (it == keys_.end()) {
        // Many addresses at once: forget those whose period is over.
        if (keys_.size() >= maxKeys_) std::erase_if(keys_, [&](const auto& kv) { return now - kv.second.last >= period_; });
        if (keys_.size() >= maxKeys_) return std::nullopt;
        it = keys_.emplace(key, Entry{now, 0}).first;
        return 0;
    }
    const std::size_t held = it->second.held;
    it->second = Entry{now, 0};
    return held;
}

}  // namespace orlo::server
