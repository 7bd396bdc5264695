#include "agent/link/enroll.hpp"

#include <gtest/gtest.h>

#include <future>

#include "base/fake_clock.hpp"
#include "support/fake_ws.hpp"

namespace orlo {
namespace {

using namespace std::chrono_literals;
using test::FakeDialer;
using test::waitLimit;

const DeviceInfo info{"PC-7", "FIRMA\\anna", "Windows 11 Pro (Build 22631)", "abc1234-5"};

struct Enrolment {
    FakeClock clock;
    FakeDialer dialer{clock};

    Result<Enrollment> run(const std::string& server = "https://support.example") {
        return enroll(Context::background(), dialer.func(), clock, server, "tok-42", info);
    }
};

TEST(Enroll, SendsOneRequestAndTakesTheIssuedIdentity) {
    struct Case {
        const char* reply;
        const char* device;
        const char* secret;
    };
    const Case cases[] = {
        {R"({"type":"enrolled","device":"dev-1","secret":"s3cret"})", "dev-1", "s3cret"},
        {R"( {"type":"enrolled"} )", "", ""},
        {R"({"type":"enrolled","device":"","secret":"","proto":1,"join":"x"})", "", ""},
    };
    for (const Case& c : cases) {
        Enrolment e;
        auto conn = e.dialer.expectConnection();
        conn->push(c.reply);
        auto got = e.run();
        ASSERT_TRUE(got.has_value()) << c.reply << ": " << got.error().message();
        EXPECT_EQ(got->DeviceID, c.device);
        EXPECT_EQ(got->Secret, c.secret);
        EXPECT_EQ(conn->written(), std::vector<std::string>{
                                       "{\"type\":\"enroll\",\"token\":\"tok-42\",\"info\":{\"hostname\":\"PC-7\","
                                       "\"user\":\"FIRMA\\\\anna\",\"os\":\"Windows 11 Pro (Build 22631)\","
                                       "\"version\":\"abc1234-5\"},\"proto\":1}\n"});
        EXPECT_TRUE(conn->closed());
        EXPECT_EQ(e.dialer.servers(), std::vector<std::string>{"https://support.example"});
    }
}

TEST(Enroll, AnyOtherReplyFailsWithItsErrorText) {
    struct Case {
        const char* reply;
        const char* want;
    };
    const Case cases[] = {
        {R"({"type":"error","error":"Installations-Token ungültig oder abgelaufen"})",
         "Installations-Token ungültig oder abgelaufen"},
        {R"({"type":"error"})", ""},
        {R"({"type":"hello-ok","error":"falsche Antwort"})", "falsche Antwort"},
        {R"({"device":"dev-1","secret":"s"})", ""},
    };
    for (const Case& c : cases) {
        Enrolment e;
        auto conn = e.dialer.expectConnection();
        conn->push(c.reply);
        auto got = e.run();
        ASSERT_FALSE(got.has_value()) << c.reply;
        EXPECT_EQ(got.error().message(), c.want);
        EXPECT_TRUE(conn->closed());
    }
}

TEST(Enroll, FailuresOnTheConnectionAreGivenBackAndItIsClosed) {
    struct Case {
        const char* name;
        std::function<void(test::FakeWsConnection&)> script;
        const char* want;
    };
    const Case cases[] = {
        {"write", [](auto& conn) { conn.failWrites("Schreiben fehlgeschlagen"); }, "Schreiben fehlgeschlagen"},
        {"closed", [](auto& conn) { conn.closeFromServer(); }, "Verbindung vom Server getrennt"},
    };
    for (const Case& c : cases) {
        Enrolment e;
        auto conn = e.dialer.expectConnection();
        c.script(*conn);
        auto got = e.run();
        ASSERT_FALSE(got.has_value()) << c.name;
        EXPECT_EQ(got.error().message(), c.want) << c.name;
        EXPECT_TRUE(conn->closed()) << c.name;
    }
    Enrolment e;
    auto conn = e.dialer.expectConnection();
    conn->push("{\"type\":\"enrolled\"");
    auto got = e.run();
    ASSERT_FALSE(got.has_value());
    EXPECT_FALSE(got.error().message().empty());
    EXPECT_TRUE(conn->closed());
}

TEST(Enroll, ReplyMustArriveWithin20Seconds) {
    Enrolment e;
    auto conn = e.dialer.expectConnection();
    auto pending = std::async(std::launch::async, [&] { return e.run(); });
    ASSERT_TRUE(conn->waitForWritten(1));
    ASSERT_TRUE(e.clock.waitForTimers(1, waitLimit));
    e.clock.advance(19s);
    EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout);
    e.clock.advance(1s);
    auto got = pending.get();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "Lesen: Zeitlimit überschritten");
    EXPECT_TRUE(conn->closed());
}

TEST(Enroll, UnreachableServerIsWrapped) {
    const Error refused("Verbindung verweigert");
    Enrolment e;
    e.dialer.expectFailure(refused);
    auto got = e.run();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "Server nicht erreichbar: Verbindung verweigert");
    EXPECT_TRUE(is(got.error(), refused));
}

TEST(Enroll, BadAddressIsWrappedWithoutDialling) {
    auto got = Enroll(Context::background(), "ftp://support.example", "tok", "PC-7", "anna", "Windows", "dev");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "Server nicht erreichbar: ungültige Server-Adresse \"ftp://support.example\"");
}

}  // namespace
}  // namespace orlo
