#include "agent/file_transfer.hpp"

namespace orlo {

// Nothing is received yet, so nothing is left to remove.
void cleanupTransfers() {}

}  // namespace orlo
