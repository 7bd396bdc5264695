// Redis over TLS (rediss://): the node checks Redis's certificate against
// the CA it was given and the address it dialled.
#include <gtest/gtest.h>

#include "redis_instance.hpp"
#include "state/redis/redis_link.hpp"
#include "support/test_ca.hpp"

namespace orlo::server {
namespace {

TEST(RedisTls, ANodeTalksToRedisOverTlsAndOnlyToTheCertifiedOne) {
    orlo::test::TestCa ca;
    const auto issued = ca.issue({"127.0.0.1"});
    orlo::test::TempFile cert(issued.certPem), key(issued.keyPem), caFile(ca.certPem());
    orlo::test::TestCa stranger("Fremde CA");
    orlo::test::TempFile strangerFile(stranger.certPem());
    std::string missing;
    const test::RedisTlsFiles files{cert.path(), key.path(), caFile.path()};
    auto started = test::RedisInstance::start(missing, "geheim-tls", &files);
    ASSERT_TRUE(started) << started.error().message();
    if (!*started) GTEST_SKIP() << missing;

    RedisLink link((*started)->url(), systemClock());
    // As a node at its start: a TLS handshake may take longer than a command.
    auto connected = link.connect(std::chrono::seconds(2));
    ASSERT_TRUE(connected) << connected.error().message();
    ASSERT_TRUE(link.run({"SET", "orlo:tls", std::string(100000, 'x')}));
    EXPECT_EQ(link.run({"STRLEN", "orlo:tls"})->integer, 100000);

    struct Case {
        const char* what;
        RedisUrl url;
    } cases[] = {
        {"another CA", (*started)->url()},
        {"another name", (*started)->url()},
        {"no TLS", (*started)->url()},
    };
    cases[0].url.caFile = strangerFile.path();
    cases[1].url.host = "localhost";
    cases[2].url.tls = false;
    for (Case& c : cases) {
        RedisLink other(c.url, systemClock());
        auto st = other.connect(std::chrono::seconds(2));
        EXPECT_FALSE(st) << c.what;
        if (!st) {
            EXPECT_EQ(st.error().message().find("geheim-tls"), std::string::npos) << st.error().message();
        }
    }
}

}  // namespace
}  // namespace orlo::server
