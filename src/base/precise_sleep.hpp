// Short waits that keep their length on Windows, where a plain sleep rounds
// up to the system's timer tick (about 15.6 ms by default): a 4 ms pause
// would take four times as long.
#pragma once

#include <chrono>

namespace orlo {

// Waits at least `d`, at a resolution of about a millisecond. Windows only.
void preciseSleep(std::chrono::milliseconds d);

}  // namespace orlo
