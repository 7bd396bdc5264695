#include "agent/link/reboot.hpp"

#include <algorithm>

#include "base/format.hpp"

namespace orlo {

Status RebootSystem(std::chrono::nanoseconds delay, std::string_view comment) {
    return RebootSystem(delay, comment, runCommand);
}

Status RebootSystem(std::chrono::nanoseconds delay, std::string_view comment, const CommandRunner& run) {
    // A negative delay cannot be scheduled; it means "now".
    const std::int64_t seconds = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(delay).count());
    auto result = run(rebootCommand(seconds, comment));
    if (!result) return fail(errorf("%v: %s", result.error(), ""));
    if (result->exitCode != 0) {
        return fail(errorf("%v: %s", Error(format("Exit-Status %d", result->exitCode)), result->output));
    }
    return {};
}

}  // namespace orlo
