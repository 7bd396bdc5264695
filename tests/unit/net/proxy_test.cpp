#include "net/proxy.hpp"

#include <gtest/gtest.h>

namespace orlo::net {
namespace {

struct ProxyCase {
    const char* name;
    ProxyEnvironment env;
    bool secure;
    const char* host;
    std::uint16_t port;
    const char* wantHost;  // nullptr: direct
    std::uint16_t wantPort;
    const char* wantAuthorization;
};

const ProxyCase proxyCases[] = {
    {"no proxy set", {}, true, "example.com", 443, nullptr, 0, ""},
    {"wss uses HTTPS_PROXY", {"http://plain:1", "http://secure:2", ""}, true, "example.com", 443, "secure", 2, ""},
    {"ws uses HTTP_PROXY", {"http://plain:1", "http://secure:2", ""}, false, "example.com", 80, "plain", 1, ""},
    {"wss ignores HTTP_PROXY", {"http://plain:1", "", ""}, true, "example.com", 443, nullptr, 0, ""},
    {"no scheme means http", {"", "proxy.local:3128", ""}, true, "example.com", 443, "proxy.local", 3128, ""},
    {"default port 80", {"", "http://proxy.local", ""}, true, "example.com", 443, "proxy.local", 80, ""},
    {"IPv6 proxy", {"", "http://[fd00::1]:8080", ""}, true, "example.com", 443, "fd00::1", 8080, ""},
    {"credentials", {"", "http://user:pa%20ss@proxy:8080", ""}, true, "example.com", 443, "proxy", 8080,
     "Basic dXNlcjpwYSBzcw=="},
    {"user without password", {"", "http://alice@proxy:8080", ""}, true, "example.com", 443, "proxy", 8080,
     "Basic YWxpY2U6"},
    {"localhost never proxied", {"", "http://proxy:1", ""}, true, "localhost", 443, nullptr, 0, ""},
    {"127/8 never proxied", {"", "http://proxy:1", ""}, true, "127.1.2.3", 443, nullptr, 0, ""},
    {"::1 never proxied", {"", "http://proxy:1", ""}, true, "::1", 443, nullptr, 0, ""},
    {"star disables", {"", "http://proxy:1", "*"}, true, "example.com", 443, nullptr, 0, ""},
    {"exact name", {"", "http://proxy:1", "example.com"}, true, "example.com", 443, nullptr, 0, ""},
    {"name matches subdomain", {"", "http://proxy:1", "example.com"}, true, "a.example.com", 443, nullptr, 0, ""},
    {"dot form matches domain", {"", "http://proxy:1", ".example.com"}, true, "example.com", 443, nullptr, 0, ""},
    {"dot form matches subdomain", {"", "http://proxy:1", ".example.com"}, true, "a.b.example.com", 443, nullptr,
     0, ""},
    {"suffix without dot boundary", {"", "http://proxy:1", "example.com"}, true, "badexample.com", 443, "proxy", 1,
     ""},
    {"case and spaces", {"", "http://proxy:1", " other.org , EXAMPLE.com "}, true, "Example.COM", 443, nullptr, 0,
     ""},
    {"port restricts entry, matching", {"", "http://proxy:1", "example.com:443"}, true, "example.com", 443, nullptr,
     0, ""},
    {"port restricts entry, other port", {"", "http://proxy:1", "example.com:8443"}, true, "example.com", 443,
     "proxy", 1, ""},
    {"IP entry exact", {"", "http://proxy:1", "10.0.0.5"}, true, "10.0.0.5", 443, nullptr, 0, ""},
    {"IP entry is no prefix", {"", "http://proxy:1", "10.0.0.5"}, true, "10.0.0.50", 443, "proxy", 1, ""},
    {"IPv6 entry", {"", "http://proxy:1", "[fd00::2]"}, true, "fd00:0::2", 443, nullptr, 0, ""},
    {"IPv6 entry with port", {"", "http://proxy:1", "[fd00::2]:443"}, true, "fd00::2", 443, nullptr, 0, ""},
    {"unrelated entries", {"", "http://proxy:1", "foo.org,10.0.0.1"}, true, "example.com", 443, "proxy", 1, ""},
    {"empty entries skipped", {"", "http://proxy:1", ",,"}, true, "example.com", 443, "proxy", 1, ""},
};

TEST(ProxySelection, Table) {
    for (const auto& c : proxyCases) {
        SCOPED_TRACE(c.name);
        auto got = selectProxy(c.env, c.secure, c.host, c.port);
        ASSERT_TRUE(got.has_value()) << got.error().message();
        if (c.wantHost == nullptr) {
            EXPECT_FALSE(got->has_value()) << (*got)->host;
            continue;
        }
        ASSERT_TRUE(got->has_value());
        EXPECT_EQ((*got)->host, c.wantHost);
        EXPECT_EQ((*got)->port, c.wantPort);
        EXPECT_EQ((*got)->authorization, c.wantAuthorization);
    }
}

TEST(ProxySelection, UnusableProxyAddressIsAnError) {
    for (const char* address : {"socks5://proxy:1080", "https://proxy:443", "http://proxy:99999"}) {
        SCOPED_TRACE(address);
        auto got = selectProxy({"", address, ""}, true, "example.com", 443);
        ASSERT_FALSE(got.has_value());
        EXPECT_NE(got.error().message().find("Proxy-Adresse"), std::string::npos) << got.error().message();
    }
}

}  // namespace
}  // namespace orlo::net
