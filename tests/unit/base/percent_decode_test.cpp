#include "base/percent_decode.hpp"

#include <gtest/gtest.h>

namespace orlo {
namespace {

TEST(PercentDecode, EscapesBecomeBytesAndBrokenOnesAreRefused) {
    struct Case {
        std::string_view in;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"plain/path.js", "plain/path.js"},
        {"a%20b", "a b"},
        {"%2e%2E%2f", "../"},
        {"%C3%BC", "\xC3\xBC"},
        {"%00", std::string(1, '\0')},
        {"a+b", "a+b"},
        {"%", std::nullopt},
        {"%4", std::nullopt},
        {"ab%4", std::nullopt},
        {"%zz", std::nullopt},
        {"%g0", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(percentDecode(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace orlo
