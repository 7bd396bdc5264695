// The shared state a configuration asks for: in this process, or in Redis
// when it names one.
#pragma once

#include <memory>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "config/config.hpp"
#include "state/shared_state.hpp"

namespace orlo::server {

// Connecting to Redis fails within about two seconds when it cannot be
// reached.
Result<std::unique_ptr<SharedState>> makeSharedState(const ServerConfig& cfg, Clock& clock);

}  // namespace orlo::server
