#include "net/ws_url.hpp"

#include <gtest/gtest.h>

namespace orlo::net {
namespace {

TEST(WsUrl, Parts) {
    struct Case {
        const char* url;
        bool secure;
        const char* host;
        bool ip;
        std::uint16_t port;
        const char* hostHeader;
        const char* target;
    };
    const Case cases[] = {
        {"ws://example.com", false, "example.com", false, 80, "example.com", "/"},
        {"wss://example.com/ws/agent", true, "example.com", false, 443, "example.com", "/ws/agent"},
        {"wss://example.com:8443/support/ws/agent?a=1&b=%20", true, "example.com", false, 8443,
         "example.com:8443", "/support/ws/agent?a=1&b=%20"},
        {"ws://127.0.0.1:9000/x", false, "127.0.0.1", true, 9000, "127.0.0.1:9000", "/x"},
        {"wss://[::1]:9443/ws", true, "::1", true, 9443, "[::1]:9443", "/ws"},
        {"WSS://[fd00::1]/", true, "fd00::1", true, 443, "[fd00::1]", "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto a = parseWsUrl(c.url);
        ASSERT_TRUE(a.has_value()) << a.error().message();
        EXPECT_EQ(a->secure, c.secure);
        EXPECT_EQ(a->host, c.host);
        EXPECT_EQ(a->ipLiteral, c.ip);
        EXPECT_EQ(a->port, c.port);
        EXPECT_EQ(a->hostHeader, c.hostHeader);
        EXPECT_EQ(a->target, c.target);
    }
}

TEST(WsUrl, Rejects) {
    for (const char* url : {"https://example.com/ws", "example.com", "ws://", "ws://host:0/", "ws://host:65536/", "not a url"}) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(parseWsUrl(url).has_value());
    }
}

}  // namespace
}  // namespace orlo::net
