#include "agent/service/service_body.hpp"

namespace orlo {

// This build brings no self-update: the check never finds a newer
// executable in place.
bool checkUpdate() { return false; }

}  // namespace orlo
