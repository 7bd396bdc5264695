// Calendar time as stored and sent by the server: Unix seconds.
#pragma once

#include <chrono>
#include <cstdint>

#include "base/clock.hpp"

namespace orlo::server {

inline std::int64_t unixSeconds(WallTime t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

inline std::int64_t unixNow(const Clock& clock) { return unixSeconds(clock.wallNow()); }

}  // namespace orlo::server
