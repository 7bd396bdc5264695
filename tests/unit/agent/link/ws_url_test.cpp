#include "agent/link/ws_url.hpp"

#include <gtest/gtest.h>

namespace orlo {
namespace {

struct WsURLCase {
    const char* server;
    const char* want;
};

TEST(WsURL, BuildsTheAgentEndpoint) {
    const WsURLCase cases[] = {
        {"http://localhost:8080", "ws://localhost:8080/ws/agent"},
        {"https://example.org", "wss://example.org/ws/agent"},
        {"https://example.org/", "wss://example.org/ws/agent"},
        {"https://example.org///", "wss://example.org/ws/agent"},
        {"https://example.org/support/", "wss://example.org/support/ws/agent"},
        {"https://example.org/support", "wss://example.org/support/ws/agent"},
        {"HTTPS://X", "wss://X/ws/agent"},
        {"Http://x:81/", "ws://x:81/ws/agent"},
        {"https://h/p/?a=1&b=2", "wss://h/p/ws/agent?a=1&b=2"},
        {"https://h/p?a=1#frag", "wss://h/p/ws/agent?a=1#frag"},
        {"https://user@h:443/p", "wss://user@h:443/p/ws/agent"},
        {"http://[::1]:9000", "ws://[::1]:9000/ws/agent"},
    };
    for (const auto& c : cases) {
        auto got = wsURL(c.server, "/ws/agent");
        ASSERT_TRUE(got.has_value()) << c.server << ": " << got.error().message();
        EXPECT_EQ(*got, c.want) << c.server;
    }
}

TEST(WsURL, RefusesOtherSchemesQuotingTheAddressAsGiven) {
    const WsURLCase cases[] = {
        {"ftp://x", "ungültige Server-Adresse \"ftp://x\""},
        {"", "ungültige Server-Adresse \"\""},
        {"x", "ungültige Server-Adresse \"x\""},
        {"ftp://x//", "ungültige Server-Adresse \"ftp://x//\""},
        {"localhost:8080", "ungültige Server-Adresse \"localhost:8080\""},
        {"//example.org", "ungültige Server-Adresse \"//example.org\""},
        {"wss://example.org", "ungültige Server-Adresse \"wss://example.org\""},
        {"mailto:a@b", "ungültige Server-Adresse \"mailto:a@b\""},
    };
    for (const auto& c : cases) {
        auto got = wsURL(c.server, "/ws/agent");
        ASSERT_FALSE(got.has_value()) << c.server << " gave " << *got;
        EXPECT_EQ(got.error().message(), c.want);
    }
}

TEST(WsURL, UnparsableAddressIsAnError) {
    for (const char* server : {"http://a b", "https://[::1", "http://h/%zz"}) {
        auto got = wsURL(server, "/ws/agent");
        ASSERT_FALSE(got.has_value()) << server << " gave " << *got;
        EXPECT_NE(got.error().message().find(server), std::string::npos) << got.error().message();
    }
}

}  // namespace
}  // namespace orlo
