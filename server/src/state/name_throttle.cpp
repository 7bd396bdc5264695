#include "state/name_throttle.hpp"

#include <algorithm>

namespace orlo::server {

Duration nameDelayAfter(const NameDelayRules& rules, std::size_t failures) {
    if (failures < rules.freeFailures) return Duration::zero();
    const std::size_t doublings = std::min<std::size_t>(failures - rules.freeFailures, 30);
    return std::min<Duration>(std::chrono::seconds(1) * (std::int64_t{1} << doublings), rules.maxDelay);
}

std::optional<Duration> NameThrottle::waitFor(const std::string& name) {
    auto it = names_.find(name);
    if (it == names_.end()) return std::nullopt;
    const TimePoint now = clock_.now();
    if (now - it->second.last >= rules_.window) {
        names_.erase(it);
        return std::nullopt;
    }
    const TimePoint until = it->second.last + nameDelayAfter(rules_, it->second.failures);
    if (until > now) return until - now;
    return std::nullopt;
}

void NameThrottle::failed(const std::string& name) {
    if (names_.size() > 1024) sweep();
    const TimePoint now = clock_.now();
    State& s = names_[name];
    if (s.failures > 0 && now - s.last >= rules_.window) s.failures = 0;
    ++s.failures;
    s.last = now;
}

void NameThrottle::sweep() {
    const TimePoint now = clock_.now();
    std::erase_if(names_, [&](const auto& entry) { return now - entry.second.last >= rules_.window; });
}

}  // namespace orlo::server
