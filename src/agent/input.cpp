// Messages of a session's "input" channel.
#include "agent/session.hpp"

namespace orlo {

// No input is injected yet: every event is ignored.
void Session::handleInput(std::span<const std::uint8_t>) {}

}  // namespace orlo
