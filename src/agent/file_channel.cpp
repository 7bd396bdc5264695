// Messages of a session's "file" channel.
#include "agent/session.hpp"

namespace orlo {

// No file is received yet: every message is ignored.
void Session::handleFileMessage(std::span<const std::uint8_t>, bool) {}

}  // namespace orlo
