#include "protocol/version_record.hpp"

#include <gtest/gtest.h>

namespace orlo {
namespace {

TEST(VersionRecord, ReadsTheKeysAndIgnoresTheRest) {
    struct Case {
        std::string body;
        std::string version, sha256, signature;
    };
    const Case cases[] = {
        {R"({"version":"3f9c2ab-214","sha256":"AB12"})", "3f9c2ab-214", "AB12", ""},
        {R"({"version":"v","sha256":"s","signature":"c2ln","extra":[1,2]})", "v", "s", "c2ln"},
        // One value is read; what follows it is not looked at.
        {R"({"version":"v","sha256":"s"} trailing {garbage)", "v", "s", ""},
        {R"({"version":null})", "", "", ""},
        // A signature of another type counts as none, so older records stay valid.
        {R"({"version":"v","sha256":"s","signature":42})", "v", "s", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto record = parseVersionRecord(c.body);
        ASSERT_TRUE(record.has_value()) << record.error().message();
        EXPECT_EQ(record->version, c.version);
        EXPECT_EQ(record->sha256, c.sha256);
        EXPECT_EQ(record->signature, c.signature);
    }
}

TEST(VersionRecord, RefusesBadRecords) {
    const std::string tooBig = R"({"version":")" + std::string(MaxVersionRecordBytes, 'v') + R"("})";
    for (const std::string body : {std::string(), std::string("[]"), std::string("\"v\""), std::string("{\"version\":"),
                                   std::string(R"({"version":1,"sha256":"s"})"),
                                   std::string(R"({"version":"v","sha256":["s"]})"), std::string(5000, '['), tooBig}) {
        SCOPED_TRACE(body.substr(0, 60));
        EXPECT_FALSE(parseVersionRecord(body).has_value());
    }
}

}  // namespace
}  // namespace orlo
