// The watch that pushes the customer's clipboard changes to the console.
#include "agent/session.hpp"

namespace orlo {

// Nothing is watched yet: the task only lives as long as the session.
void Session::clipWatch() { closed.wait(); }

}  // namespace orlo
