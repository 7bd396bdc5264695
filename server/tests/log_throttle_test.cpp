#include <gtest/gtest.h>

#include "base/fake_clock.hpp"
#include "util/log_throttle.hpp"

namespace orlo::server {
namespace {

using namespace std::chrono_literals;

TEST(LogThrottle, OneLinePerAddressAndPeriodAndTheNextCountsTheHeldBack) {
    FakeClock clock;
    LogThrottle throttle(clock, 10s, 3);
    EXPECT_EQ(throttle.allow("10.0.0.1"), 0u);
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(throttle.allow("10.0.0.1")) << i;
    clock.advance(10s);
    EXPECT_EQ(throttle.allow("10.0.0.1"), 5u);
    EXPECT_FALSE(throttle.allow("10.0.0.1"));
    EXPECT_EQ(throttle.allow("10.0.0.2"), 0u);  // others are not held back
    EXPECT_EQ(throttle.allow("10.0.0.3"), 0u);
    // With the table full, new addresses are held back until old ones expire.
    EXPECT_FALSE(throttle.allow("10.0.0.4"));
    clock.advance(10s);
    EXPECT_EQ(throttle.allow("10.0.0.4"), 0u);
}

}  // namespace
}  // namespace orlo::server
