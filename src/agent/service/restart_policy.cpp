#include "agent/service/restart_policy.hpp"

#include <algorithm>

namespace orlo {

bool everyFailureRestarts(std::span<const std::uint32_t> actionTypes) {
    return !actionTypes.empty() &&
           std::ranges::all_of(actionTypes, [](std::uint32_t type) { return type == RestartAction; });
}

}  // namespace orlo
