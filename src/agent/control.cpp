// Messages of a session's "control" channel.
#include "agent/session.hpp"

namespace orlo {

// No command is understood yet: every message is ignored.
void Session::handleControl(std::span<const std::uint8_t>) {}

}  // namespace orlo
