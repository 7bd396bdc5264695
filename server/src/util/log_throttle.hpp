// Keeps anonymous peers from flooding the log: per key (a client address),
// one line per period; the lines held back in between are counted and the
// next line reports them.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "base/clock.hpp"

namespace orlo::server {

class LogThrottle {
public:
    explicit LogThrottle(Clock& clock, Duration period = std::chrono::seconds(10), std::size_t maxKeys = 4096)
        : clock_(clock), period_(period), maxKeys_(maxKeys) {}

    // How many lines of `key` were held back since its last one, when a line
    // may be written now; none when this one is held back too.
    std::optional<std::size_t> allow(const std::string& key);

private:
    struct Entry {
        TimePoint last;
        std::size_t held = 0;
    };
    Clock& clock_;
    Duration period_;
    std::size_t maxKeys_;
    std::map<std::string, Entry> keys_;
};

}  // namespace orlo::server
