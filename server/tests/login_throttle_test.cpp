// The client address behind a trusted proxy, and the growing delay of a
// technician name that others keep guessing.
#include <gtest/gtest.h>

#include "base/fake_clock.hpp"
#include "state/name_throttle.hpp"
#include "web/client_address.hpp"

namespace orlo::server {
namespace {

using namespace std::chrono_literals;

TEST(ClientAddress, OnlyTrustedProxiesNameTheClient) {
    const std::vector<std::string> proxies{"10.0.0.1", "::1"};
    struct Case {
        const char* remote;
        const char* forwardedFor;
        const char* want;
    } cases[] = {
        {"10.0.0.1", "203.0.113.9", "203.0.113.9"},
        {"10.0.0.1", "198.51.100.1, 203.0.113.9", "203.0.113.9"},    // the client may forge the left part
        {"10.0.0.1", "203.0.113.9, 10.0.0.1", "203.0.113.9"},        // proxies in a chain are skipped
        {"::1", " 2001:db8::7 ", "2001:db8::7"},
        {"::ffff:10.0.0.1", "203.0.113.9", "203.0.113.9"},
        {"10.0.0.1", "", "10.0.0.1"},
        {"10.0.0.1", "unbekannt", "10.0.0.1"},
        {"10.0.0.1", "203.0.113.9, kaputt", "10.0.0.1"},
        {"10.0.0.1", "10.0.0.1", "10.0.0.1"},
        {"192.0.2.5", "203.0.113.9", "192.0.2.5"},  // not a proxy we trust
    };
    for (const Case& c : cases) {
        EXPECT_EQ(clientAddress(c.remote, c.forwardedFor, proxies), c.want) << c.remote << " / " << c.forwardedFor;
    }
    EXPECT_EQ(clientAddress("10.0.0.1", std::string(5000, '1'), proxies), "10.0.0.1");
    EXPECT_EQ(clientAddress("10.0.0.1", "203.0.113.9", {}), "10.0.0.1");
}

TEST(NameThrottle, DelaysGrowAfterFreeFailuresAndNeverLockForGood) {
    FakeClock clock;
    NameThrottle throttle(clock);
    for (int i = 0; i < 4; ++i) {
        throttle.failed("anna");
        EXPECT_FALSE(throttle.waitFor("anna")) << i;
    }
    struct Step {
        Duration wait;
    } steps[] = {{1s}, {2s}, {4s}, {8s}, {16s}, {30s}, {30s}};
    for (const Step& s : steps) {
        throttle.failed("anna");
        EXPECT_EQ(throttle.waitFor("anna"), s.wait);
        clock.advance(s.wait);
        EXPECT_FALSE(throttle.waitFor("anna"));
    }
    EXPECT_FALSE(throttle.waitFor("bernd"));
    throttle.succeeded("anna");
    throttle.failed("anna");
    EXPECT_FALSE(throttle.waitFor("anna"));
}

TEST(NameThrottle, OldFailuresAreForgotten) {
    FakeClock clock;
    NameThrottle throttle(clock);
    for (int i = 0; i < 5; ++i) throttle.failed("anna");
    throttle.failed("bernd");
    clock.advance(15min);
    EXPECT_FALSE(throttle.waitFor("anna"));
    throttle.sweep();
    EXPECT_EQ(throttle.tracked(), 0u);
    throttle.failed("anna");  // counting starts afresh
    EXPECT_FALSE(throttle.waitFor("anna"));
}

}  // namespace
}  // namespace orlo::server
