#include <gtest/gtest.h>

#include <deque>
#include <set>

#include "base/fake_clock.hpp"
#include "state/codes.hpp"
#include "util/unix_time.hpp"

namespace orlo::server {
namespace {

using namespace std::chrono_literals;

TEST(Codes, FreshCodesAreNineDigitsValidForTheConfiguredTime) {
    FakeClock clock;
    CodeRegistry codes(clock, 10min);
    std::set<std::string> seen;
    for (std::uint64_t owner = 1; owner <= 50; ++owner) {
        auto code = codes.issue(owner);
        ASSERT_TRUE(code);
        EXPECT_EQ(code->code.size(), 9u);
        EXPECT_EQ(code->code.find_first_not_of("0123456789"), std::string::npos) << code->code;
        EXPECT_EQ(code->expires, unixNow(clock) + 600);
        seen.insert(code->code);
    }
    EXPECT_EQ(seen.size(), 50u);
    EXPECT_EQ(codes.live(), 50u);
}

TEST(Codes, CodeEndsWhenItsValidityHasPassed) {
    FakeClock clock;
    CodeRegistry codes(clock, 10min);
    auto code = codes.issue(7);
    ASSERT_TRUE(code);
    clock.advance(10min - 1s);
    EXPECT_EQ(codes.owner(code->code), 7u);
    clock.advance(1s);
    EXPECT_EQ(codes.owner(code->code), std::nullopt);
    EXPECT_EQ(codes.live(), 0u);
}

// Codes issued one after another expire one after another; replaced and
// released ones leave nothing behind that could end a later code early.
TEST(Codes, CodesExpireInTheOrderTheyWereIssued) {
    FakeClock clock;
    CodeRegistry codes(clock, 10min);
    std::vector<std::string> issued;
    for (std::uint64_t owner = 1; owner <= 5; ++owner) {
        issued.push_back(codes.issue(owner).value().code);
        clock.advance(1min);
    }
    codes.release(2);
    const std::string renewed = codes.issue(3).value().code;  // at minute 5, replacing owner 3's
    EXPECT_EQ(codes.live(), 4u);
    clock.advance(5min);  // minute 10: owner 1's code ends
    EXPECT_FALSE(codes.owner(issued[0]));
    EXPECT_EQ(codes.owner(issued[3]), 4u);
    EXPECT_EQ(codes.live(), 3u);
    clock.advance(3min);  // minute 13: owner 4's too
    EXPECT_FALSE(codes.owner(issued[3]));
    EXPECT_EQ(codes.owner(issued[4]), 5u);
    EXPECT_EQ(codes.owner(renewed), 3u);
    clock.advance(2min);  // minute 15: owner 5's and the renewed one
    EXPECT_EQ(codes.live(), 0u);
}

TEST(Codes, ValidityIsConfigurable) {
    FakeClock clock;
    CodeRegistry codes(clock, 90s);
    auto code = codes.issue(1);
    ASSERT_TRUE(code);
    EXPECT_EQ(code->expires, unixNow(clock) + 90);
    clock.advance(90s);
    EXPECT_FALSE(codes.owner(code->code));
}

// A generator that repeats itself shows that a code still in use is never
// handed out twice, while an expired one may come back.
TEST(Codes, CodesAreUniqueAmongLiveCodes) {
    FakeClock clock;
    std::deque<std::string> script{"111111111", "111111111", "222222222", "111111111"};
    CodeRegistry codes(clock, 10min, [&] {
        std::string c = script.front();
        script.pop_front();
        return c;
    });
    EXPECT_EQ(codes.issue(1)->code, "111111111");
    EXPECT_EQ(codes.issue(2)->code, "222222222");  // the repeat was skipped
    clock.advance(10min);
    EXPECT_EQ(codes.issue(3)->code, "111111111");  // expired, free again
    EXPECT_EQ(codes.owner("111111111"), 3u);
}

TEST(Codes, GeneratorWithoutFreeCodesFails) {
    FakeClock clock;
    CodeRegistry codes(clock, 10min, [] { return std::string("123456789"); });
    ASSERT_TRUE(codes.issue(1));
    EXPECT_FALSE(codes.issue(2));
    EXPECT_EQ(codes.owner("123456789"), 1u);
}

TEST(Codes, NewCodeForTheSameOwnerReplacesTheOldOne) {
    FakeClock clock;
    CodeRegistry codes(clock, 10min);
    auto first = codes.issue(5);
    clock.advance(9min);
    auto second = codes.issue(5);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->code, second->code);
    EXPECT_FALSE(codes.owner(first->code));
    EXPECT_EQ(codes.owner(second->code), 5u);
    EXPECT_EQ(codes.live(), 1u);
    // The new code has its own full validity.
    clock.advance(9min);
    EXPECT_EQ(codes.owner(second->code), 5u);
    codes.release(5);
    EXPECT_FALSE(codes.owner(second->code));
}

TEST(Codes, TypedCodesAreNormalised) {
    struct Case {
        std::string typed;
        std::optional<std::string> want;
    } cases[] = {
        {"123456789", "123456789"},
        {"123 456 789", "123456789"},
        {"123-456-789", "123456789"},
        {"12345678", std::nullopt},
        {"1234567890", std::nullopt},
        {"12345678a", std::nullopt},
        {"", std::nullopt},
        {"１23456789", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(normalizeCode(c.typed), c.want) << c.typed;
}

}  // namespace
}  // namespace orlo::server
