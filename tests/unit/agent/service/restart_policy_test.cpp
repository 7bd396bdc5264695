// Which recovery actions let an installed update take effect: the service
// must come back after every failure, not only after the first of a day.
#include "agent/service/restart_policy.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace orlo {
namespace {

TEST(RestartPolicy, EveryActionMustRestart) {
    constexpr std::uint32_t none = 0, reboot = 2, run = 3;
    struct Case {
        const char* what;
        std::vector<std::uint32_t> types;
        bool restarts;
    };
    const Case cases[] = {
        {"as installed", {RestartAction, RestartAction, RestartAction}, true},
        {"one action for all", {RestartAction}, true},
        {"no actions", {}, false},
        {"second failure does nothing", {RestartAction, none, RestartAction}, false},
        {"later failures reboot", {RestartAction, RestartAction, reboot}, false},
        {"first runs a program", {run, RestartAction}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(everyFailureRestarts(c.types), c.restarts) << c.what;
    }
}

}  // namespace
}  // namespace orlo
