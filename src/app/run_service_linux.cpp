// The service and its session helper exist on Windows only; here they say so
// and fail, so that nobody takes them for running.
#include "app/modes.hpp"
#include "base/log.hpp"

namespace orlo {

int runService() {
    logf("Der Dienst (--service) gibt es nur unter Windows");
    return 1;
}

int runHelper() {
    logf("Der Sitzungs-Helper (--helper) gibt es nur unter Windows");
    return 1;
}

}  // namespace orlo
