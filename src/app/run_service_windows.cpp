// The always-on roles as run modes of the entry.
#include "agent/service/service.hpp"
#include "app/modes.hpp"
#include "base/log.hpp"

namespace orlo {

int runService() {
    if (auto ran = RunService(); !ran) {
        logf("%v", ran.error());
        return 1;
    }
    return 0;
}

int runHelper() { return RunHelper(); }

}  // namespace orlo
