// The handle of a relay thread that the service body starts and ends.
#pragma once

#include <functional>

namespace orlo {

// stop() asks the relay to end and returns at once; join() waits until it
// has. Either may be empty.
struct relayStop {
    std::function<void()> stop;
    std::function<void()> join;
};

}  // namespace orlo
