#include "protocol/json_write.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orlo {
namespace {

// A name with a stray byte (a file or window name in another code page) must
// not cost the whole message: each invalid sequence becomes U+FFFD.
TEST(JsonWrite, InvalidUtf8BecomesTheReplacementCharacterInEveryForm) {
    const std::string bad = "Bericht-\xE4-\xC3";  // Latin-1 "ä", then a cut-off sequence
    const std::string shown = "Bericht-\xEF\xBF\xBD-\xEF\xBF\xBD";

    EXPECT_EQ(jsonwrite::quote(bad), "\"" + shown + "\"");
    std::string out = "[";
    jsonwrite::appendString(out, bad);
    EXPECT_EQ(out, "[\"" + shown + "\"");
    EXPECT_EQ(jsonwrite::dump(nlohmann::json{{"n", bad}, {"a", 1}}), "{\"a\":1,\"n\":\"" + shown + "\"}");

    nlohmann::ordered_json ordered;
    ordered["n"] = bad;
    ordered["a"] = 1;
    EXPECT_EQ(jsonwrite::dump(ordered), "{\"n\":\"" + shown + "\",\"a\":1}");
}

}  // namespace
}  // namespace orlo
