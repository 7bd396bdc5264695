// The screen stream of a session.
#include "agent/session.hpp"

namespace orlo {

// Nothing is captured yet: the task only lives as long as the session.
void Session::streamLoop() { closed.wait(); }

}  // namespace orlo
