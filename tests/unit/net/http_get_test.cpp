// The download client against a loopback HTTP server: bodies, redirects,
// limits, broken bodies, the time limit on a fake clock, proxies.
#include "net/http_get.hpp"

#include <gtest/gtest.h>

#include <future>

#include "base/fake_clock.hpp"
#include "support/http_test_server.hpp"
#include "support/scoped_env.hpp"
#include "support/test_ca.hpp"

namespace orlo::net {
namespace {

using namespace std::chrono_literals;
using test::HttpTestResponse;
using test::HttpTestServer;
using test::ScopedEnv;

struct Fetched {
    Status result;
    std::optional<unsigned> status;
    std::string body;
};

Fetched fetch(const std::string& url, const HttpGetOptions& options = {}) {
    Fetched f;
    f.result = httpGet(Context::background(), url, options,
                       {.status =
                            [&f](unsigned status) {
                                f.status = status;
                                return Status{};
                            },
                        .body =
                            [&f](std::span<const char> piece) {
                                f.body.append(piece.data(), piece.size());
                                return Status{};
                            }});
    return f;
}

class HttpGetTest : public ::testing::Test {
protected:
    ScopedEnv env[6] = {{"HTTP_PROXY", std::nullopt},  {"http_proxy", std::nullopt},
                        {"HTTPS_PROXY", std::nullopt}, {"https_proxy", std::nullopt},
                        {"NO_PROXY", std::nullopt},    {"no_proxy", std::nullopt}};
    HttpTestServer server;
};

TEST_F(HttpGetTest, DeliversStatusAndWholeBodyWithOnlyTheHostHeader) {
    std::string big(300 * 1024, 'x');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    server.route("/agent/OrloSupport.exe", {.body = big});
    server.route("/missing", {.status = 404, .body = "weg"});

    auto got = fetch(server.url("/agent/OrloSupport.exe"));
    ASSERT_TRUE(got.result.has_value()) << got.result.error().message();
    EXPECT_EQ(got.status, 200u);
    EXPECT_EQ(got.body, big);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/agent/OrloSupport.exe");
    ASSERT_EQ(requests[0].headers.size(), 1u);
    EXPECT_EQ(requests[0].headers[0].first, "host");
    EXPECT_EQ(requests[0].headers[0].second, "127.0.0.1:" + std::to_string(server.port()));

    // Another status is the caller's to judge, not a failure.
    auto missing = fetch(server.url("/missing"));
    ASSERT_TRUE(missing.result.has_value());
    EXPECT_EQ(missing.status, 404u);
    EXPECT_EQ(missing.body, "weg");
}

TEST_F(HttpGetTest, FollowsRedirectsUpToTheLimit) {
    server.route("/a", {.status = 302, .headers = {{"Location", "/b?x=1"}}});
    server.route("/b", {.status = 301, .headers = {{"Location", server.url("/c")}}});
    server.route("/c", {.body = "angekommen"});
    server.route("/loop", {.status = 307, .headers = {{"Location", "/loop"}}});

    auto got = fetch(server.url("/a"));
    ASSERT_TRUE(got.result.has_value()) << got.result.error().message();
    EXPECT_EQ(got.status, 200u);
    EXPECT_EQ(got.body, "angekommen");

    auto loop = fetch(server.url("/loop"), {.maxRedirects = 3});
    ASSERT_FALSE(loop.result.has_value());
    EXPECT_FALSE(loop.status.has_value());
    EXPECT_EQ(server.count("/loop"), 4u);
}

TEST_F(HttpGetTest, BrokenOrOversizedBodiesFail) {
    server.route("/cut", {.body = std::string(10000, 'z'), .end = HttpTestResponse::End::cutShort});
    server.route("/big", {.body = std::string(2000, 'z')});

    auto cut = fetch(server.url("/cut"));
    ASSERT_FALSE(cut.result.has_value());
    EXPECT_EQ(cut.status, 200u);
    EXPECT_LT(cut.body.size(), 10000u);

    auto big = fetch(server.url("/big"), {.maxBodyBytes = 1000});
    ASSERT_FALSE(big.result.has_value());
    EXPECT_NE(big.result.error().message().find("1000"), std::string::npos) << big.result.error().message();
}

TEST_F(HttpGetTest, TimeLimitEndsAStalledBody) {
    FakeClock clock;
    server.route("/slow", {.body = std::string(10000, 's'), .end = HttpTestResponse::End::stall});
    auto pending = std::async(std::launch::async, [&] {
        return fetch(server.url("/slow"), {.timeLimit = 300s, .clock = &clock});
    });
    ASSERT_TRUE(server.waitStalled());
    clock.advance(299s);
    EXPECT_EQ(pending.wait_for(50ms), std::future_status::timeout);
    clock.advance(1s);
    ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
    auto got = pending.get();
    ASSERT_FALSE(got.result.has_value());
    EXPECT_TRUE(is(got.result.error(), ErrDeadlineExceeded)) << got.result.error().message();
}

TEST_F(HttpGetTest, SinkErrorEndsTheRequest) {
    server.route("/x", {.body = "abc"});
    const Error stop("genug");
    const Status st = httpGet(Context::background(), server.url("/x"), {},
                              {.status = [&](unsigned) { return Status(fail(stop)); },
                               .body = [](std::span<const char>) { return Status{}; }});
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(is(st.error(), stop));
}

TEST_F(HttpGetTest, PlainRequestsGoThroughTheProxyInAbsoluteForm) {
    server.route("/agent/version", {.body = "{}"});
    ScopedEnv proxy("HTTP_PROXY", "http://anna:geheim@127.0.0.1:" + std::to_string(server.port()));
    auto got = fetch("http://updates.orlo-test.invalid:8080/agent/version");
    ASSERT_TRUE(got.result.has_value()) << got.result.error().message();
    EXPECT_EQ(got.body, "{}");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "http://updates.orlo-test.invalid:8080/agent/version");
    bool authorized = false;
    for (const auto& [name, value] : requests[0].headers) {
        if (name == "proxy-authorization") authorized = value == "Basic YW5uYTpnZWhlaW0=";
    }
    EXPECT_TRUE(authorized);
}

TEST_F(HttpGetTest, HttpsTrustsOnlyKnownRootsAndNeverRedirectsToHttp) {
    test::TestCa ca;
    test::TempFile caFile(ca.certPem());
    HttpTestServer secure(ca.issue({"127.0.0.1"}));
    secure.route("/agent/version", {.body = "sicher"});
    secure.route("/down", {.status = 302, .headers = {{"Location", server.url("/agent/version")}}});
    server.route("/agent/version", {.body = "unsicher"});

    auto got = fetch(secure.url("/agent/version"), {.extraCaFile = caFile.path()});
    ASSERT_TRUE(got.result.has_value()) << got.result.error().message();
    EXPECT_EQ(got.body, "sicher");

    auto untrusted = fetch(secure.url("/agent/version"));
    ASSERT_FALSE(untrusted.result.has_value());
    EXPECT_FALSE(untrusted.status.has_value());

    auto down = fetch(secure.url("/down"), {.extraCaFile = caFile.path()});
    ASSERT_FALSE(down.result.has_value());
    EXPECT_FALSE(down.status.has_value());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpGetTest, RefusesWhatIsNoHttpAddress) {
    for (const char* url : {"ftp://127.0.0.1/x", "127.0.0.1/x", ""}) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(fetch(url).result.has_value());
    }
}

}  // namespace
}  // namespace orlo::net
