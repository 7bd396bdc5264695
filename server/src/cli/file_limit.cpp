#include "cli/file_limit.hpp"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include "base/format.hpp"

namespace orlo::server {

Result<std::uint64_t> raiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return fail(format("getrlimit: %s", std::strerror(errno)));
    if (limit.rlim_cur == limit.rlim_max) return static_cast<std::uint64_t>(limit.rlim_cur);
    rlimit raised = limit;
    // The kernel refuses "unlimited" for open files; its usual ceiling.
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? 1048576 : limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) != 0) return fail(format("setrlimit: %s", std::strerror(errno)));
    return static_cast<std::uint64_t>(raised.rlim_cur);
}

}  // namespace orlo::server
