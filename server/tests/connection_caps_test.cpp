#include "web/connection_caps.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace orlo::server {
namespace {

using Refusal = ConnectionCounter::Refusal;

TEST(ConnectionCaps, SlotsAreCountedPerAddressAndInTotalUntilTheyGo) {
    auto counter = std::make_shared<ConnectionCounter>(ConnectionCaps{.total = 5, .perAddress = 2});
    Refusal why{};
    std::vector<std::shared_ptr<void>> held;
    for (int i = 0; i < 2; ++i) {
        held.push_back(counter->admit("10.0.0.1", why));
        ASSERT_TRUE(held.back());
    }
    EXPECT_FALSE(counter->admit("10.0.0.1", why));
    EXPECT_EQ(why, Refusal::PerAddress);
    for (const char* other : {"10.0.0.2", "10.0.0.2", "::1"}) {
        held.push_back(counter->admit(other, why));
        ASSERT_TRUE(held.back()) << other;
    }
    EXPECT_FALSE(counter->admit("10.0.0.3", why));
    EXPECT_EQ(why, Refusal::Total);
    EXPECT_EQ(counter->total(), 5u);

    held.erase(held.begin());  // one of 10.0.0.1's
    EXPECT_EQ(counter->total(), 4u);
    EXPECT_EQ(counter->of("10.0.0.1"), 1u);
    EXPECT_TRUE(counter->admit("10.0.0.1", why));  // dropped again at once
    held.clear();
    EXPECT_EQ(counter->total(), 0u);
    EXPECT_EQ(counter->of("10.0.0.2"), 0u);
}

TEST(ConnectionCaps, ZeroMeansNoCap) {
    auto counter = std::make_shared<ConnectionCounter>(ConnectionCaps{});
    Refusal why{};
    std::vector<std::shared_ptr<void>> held;
    for (int i = 0; i < 1000; ++i) held.push_back(counter->admit("10.0.0.1", why));
    EXPECT_TRUE(held.back());
    EXPECT_EQ(why, Refusal::None);
    EXPECT_EQ(counter->total(), 1000u);
}

TEST(ConnectionCaps, SlotsMayOutliveTheCounter) {
    Refusal why{};
    std::shared_ptr<void> slot;
    {
        auto counter = std::make_shared<ConnectionCounter>(ConnectionCaps{.total = 1});
        slot = counter->admit("10.0.0.1", why);
    }
    slot.reset();  // must not touch the counter that is gone
}

}  // namespace
}  // namespace orlo::server
