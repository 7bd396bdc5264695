#include "agent/link/reboot.hpp"

namespace orlo {

std::vector<std::string> rebootCommand(std::int64_t seconds, std::string_view comment) {
    const std::int64_t minutes = (seconds + 59) / 60;
    return {"/sbin/shutdown", "-r", "+" + std::to_string(minutes), std::string(comment)};
}

}  // namespace orlo
