#include "agent/service/restart_policy.hpp"

namespace orlo {

bool serviceRestartsAfterFailure() { return true; }

}  // namespace orlo
