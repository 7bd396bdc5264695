// The state the nodes share, each kind against both implementations: in
// this process, and in a Redis server of the test's own. The Redis cases
// also play two nodes on one Redis, and values in Redis that no node wrote.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <thread>

#include "base/fake_clock.hpp"
#include "base/log.hpp"
#include "redis_instance.hpp"
#include "state/redis/redis_auth_sessions.hpp"
#include "state/redis/redis_codes.hpp"
#include "state/redis/redis_fields.hpp"
#include "state/redis/redis_login_limits.hpp"
#include "state/redis/redis_presence.hpp"
#include "util/unix_time.hpp"

namespace orlo::server {
namespace {

using namespace std::chrono_literals;

enum class Where { InProcess, Redis };

class Shared : public testing::TestWithParam<Where> {
protected:
    void SetUp() override {
        if (GetParam() == Where::InProcess) return;
        std::string missing;
        auto started = test::RedisInstance::start(missing);
        ASSERT_TRUE(started) << started.error().message();
        if (!*started) GTEST_SKIP() << "Redis-Fall übersprungen: " << missing;
        redis = std::move(*started);
        link = connectLink();
    }

    std::unique_ptr<RedisLink> connectLink() {
        auto l = std::make_unique<RedisLink>(redis->url(), clock);
        EXPECT_TRUE(l->connect());
        return l;
    }
    bool onRedis() const { return GetParam() == Where::Redis; }

    std::unique_ptr<CodeStore> codes(Duration validity, CodeGenerator generate = {}, const std::string& node = "a") {
        if (!onRedis()) return std::make_unique<CodeRegistry>(clock, validity, std::move(generate), node);
        return std::make_unique<RedisCodes>(*link, clock, validity, node, std::move(generate));
    }
    std::unique_ptr<LoginSessions> logins(RedisLink* on = nullptr) {
        if (!onRedis()) return std::make_unique<AuthSessions>(clock);
        return std::make_unique<RedisAuthSessions>(on ? *on : *link, clock);
    }
    std::unique_ptr<FailureLimits> limits() {
        if (!onRedis()) return std::make_unique<LoginLimiter>(clock);
        return std::make_unique<RedisFailureLimits>(*link, clock, "test");
    }
    std::unique_ptr<NameDelays> delays() {
        if (!onRedis()) return std::make_unique<NameThrottle>(clock);
        return std::make_unique<RedisNameDelays>(*link, clock);
    }
    std::unique_ptr<Presence> presence(const std::string& node, Duration ttl = 10s) {
        if (!onRedis()) return std::make_unique<LocalPresence>(node);
        return std::make_unique<RedisPresence>(*link, node, ttl);
    }

    FakeClock clock;
    std::unique_ptr<test::RedisInstance> redis;
    std::unique_ptr<RedisLink> link;
};

INSTANTIATE_TEST_SUITE_P(Both, Shared, testing::Values(Where::InProcess, Where::Redis),
                         [](const auto& info) { return info.param == Where::Redis ? "Redis" : "InProcess"; });

// A generator that repeats itself shows that a live code is never handed
// out twice, while an expired one may come back.
TEST_P(Shared, CodesAreUniqueWhileLiveExpireAndEndWithTheirOwner) {
    std::deque<std::string> script{"111111111", "111111111", "222222222", "111111111"};
    auto store = codes(10min, [&] {
        std::string c = script.front();
        script.pop_front();
        return c;
    });
    auto first = store->issue(1, "details of 1");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->code, "111111111");
    EXPECT_EQ(first->expires, unixNow(clock) + 600);
    EXPECT_EQ(store->issue(2)->code, "222222222");  // the repeat was skipped
    auto holder = store->holder("111111111");
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->node, "a");
    EXPECT_EQ(holder->conn, 1u);
    EXPECT_EQ(holder->details, "details of 1");
    clock.advance(10min - 1s);
    EXPECT_TRUE(store->holder("111111111"));
    clock.advance(1s);
    EXPECT_FALSE(store->holder("111111111"));
    EXPECT_EQ(store->issue(3)->code, "111111111");  // expired, free again
    EXPECT_EQ(store->owner("111111111"), 3u);
    store->release(3);
    EXPECT_FALSE(store->holder("111111111"));
    EXPECT_FALSE(store->holder("999999999"));
}

TEST_P(Shared, LoginsEndAfterTwelveIdleHoursTwentyFourInAllAndOnLogout) {
    auto sessions = logins();
    const std::string a = sessions->create("anna", 3);
    const std::string b = sessions->create("bernd");
    const std::string c = sessions->create("clara");
    EXPECT_EQ(a.size(), 64u);
    EXPECT_NE(a, b);
    clock.advance(11h);
    EXPECT_EQ(sessions->find(a)->tech, "anna");  // use extends it
    EXPECT_TRUE(sessions->find(c));
    clock.advance(11h);
    EXPECT_EQ(sessions->find(a)->generation, 3);
    EXPECT_TRUE(sessions->find(c));
    EXPECT_FALSE(sessions->find(b));  // 22 hours idle
    clock.advance(2h - 1s);
    EXPECT_TRUE(sessions->find(c));
    clock.advance(1s);
    EXPECT_FALSE(sessions->find(c));  // in use, but 24 hours old
    sessions->remove(a);
    EXPECT_FALSE(sessions->find(a));
    EXPECT_FALSE(sessions->find(""));
}

TEST_P(Shared, FiveFailuresLockForFifteenMinutesAndTheCountStartsAfresh) {
    auto limiter = limits();
    for (int i = 0; i < 4; ++i) {
        limiter->failed("anna");
        EXPECT_FALSE(limiter->lockedFor("anna")) << i;
    }
    limiter->failed("anna");
    EXPECT_EQ(limiter->lockedFor("anna"), Duration(15min));
    EXPECT_FALSE(limiter->lockedFor("bernd"));
    clock.advance(15min - 1s);
    EXPECT_EQ(limiter->lockedFor("anna"), Duration(1s));
    clock.advance(1s);
    EXPECT_FALSE(limiter->lockedFor("anna"));
    limiter->failed("anna");
    EXPECT_FALSE(limiter->lockedFor("anna"));
    // Old failures and a success clear the count.
    for (int i = 0; i < 3; ++i) limiter->failed("clara");
    clock.advance(15min);
    for (int i = 0; i < 4; ++i) limiter->failed("clara");
    EXPECT_FALSE(limiter->lockedFor("clara"));
    limiter->succeeded("clara");
    limiter->failed("clara");
    EXPECT_FALSE(limiter->lockedFor("clara"));
}

TEST_P(Shared, NameDelaysGrowAfterFreeFailuresAndAreForgottenAfterTheWindow) {
    auto throttle = delays();
    for (int i = 0; i < 4; ++i) throttle->failed("anna");
    EXPECT_FALSE(throttle->waitFor("anna"));
    for (Duration wait : {Duration(1s), Duration(2s), Duration(4s), Duration(8s), Duration(16s), Duration(30s), Duration(30s)}) {
        throttle->failed("anna");
        EXPECT_EQ(throttle->waitFor("anna"), wait);
        clock.advance(wait);
        EXPECT_FALSE(throttle->waitFor("anna"));
    }
    EXPECT_FALSE(throttle->waitFor("bernd"));
    clock.advance(15min);
    throttle->failed("anna");  // counting starts afresh
    EXPECT_FALSE(throttle->waitFor("anna"));
    for (int i = 0; i < 5; ++i) throttle->failed("clara");
    throttle->succeeded("clara");
    EXPECT_FALSE(throttle->waitFor("clara"));
}

TEST_P(Shared, PresenceNamesTheHoldingNodeUntilItLetsGo) {
    auto here = presence("a");
    here->claim("dev-1", "192.0.2.7");
    auto found = here->lookup({"dev-1", "dev-2"});
    ASSERT_EQ(found.size(), 2u);
    ASSERT_TRUE(found[0]);
    EXPECT_EQ(found[0]->node, "a");
    EXPECT_EQ(found[0]->details, "192.0.2.7");
    EXPECT_FALSE(found[1]);
    EXPECT_TRUE(here->renew().empty());
    here->release("dev-1");
    EXPECT_FALSE(here->lookup({"dev-1"}).front());
}

// ---- several nodes on one Redis

class SharedRedis : public Shared {};
INSTANTIATE_TEST_SUITE_P(Nodes, SharedRedis, testing::Values(Where::Redis),
                         [](const auto&) { return std::string("Redis"); });

TEST_P(SharedRedis, ACodeIsUniqueAcrossNodesAndEachNodeEndsOnlyItsOwn) {
    const auto same = [] { return std::string("123456789"); };
    auto a = codes(10min, same, "a");
    auto b = codes(10min, same, "b");
    ASSERT_TRUE(a->issue(7, "PC-7"));
    EXPECT_FALSE(b->issue(8));  // the only code is taken at a
    auto seen = b->holder("123456789");
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->node, "a");
    EXPECT_EQ(seen->conn, 7u);
    EXPECT_EQ(seen->details, "PC-7");
    b->release(7);  // b's connection 7 is another agent
    EXPECT_TRUE(b->holder("123456789"));
    clock.advance(10min);
    ASSERT_TRUE(b->issue(8));
    a->release(7);  // a's old code is b's now
    EXPECT_EQ(a->holder("123456789")->node, "b");
}

TEST_P(SharedRedis, ALoginMadeAtOneNodeWorksAtAnotherAndOutlivesARestart) {
    auto other = connectLink();
    const std::string token = logins()->create("anna", 2);
    auto login = logins(other.get())->find(token);  // a new object: a restarted node
    ASSERT_TRUE(login);
    EXPECT_EQ(login->tech, "anna");
    EXPECT_EQ(login->generation, 2);
    // The token itself is nowhere in Redis.
    auto keys = link->run({"KEYS", "*"}).value();
    for (const RedisReply& k : keys.items) EXPECT_EQ(k.text.find(token), std::string::npos) << k.text;
    logins(other.get())->remove(token);
    EXPECT_FALSE(logins()->find(token));
}

TEST_P(SharedRedis, FailuresAtSeveralNodesCountTogether) {
    RedisFailureLimits a(*link, clock, "login-limit");
    auto otherLink = connectLink();
    RedisFailureLimits b(*otherLink, clock, "login-limit");
    RedisNameDelays delaysA(*link, clock);
    RedisNameDelays delaysB(*otherLink, clock);
    for (int i = 0; i < 5; ++i) {
        (i % 2 ? a : b).failed("addr:192.0.2.1");
        (i % 2 ? delaysA : delaysB).failed("anna");
    }
    EXPECT_EQ(a.lockedFor("addr:192.0.2.1"), Duration(15min));
    EXPECT_EQ(delaysB.waitFor("anna"), Duration(1s));
}

TEST_P(SharedRedis, ADeviceThatMovedIsLostToItsOldNodeAndExpiresWhenNobodyRenews) {
    auto a = presence("a", 300ms);
    auto b = presence("b", 300ms);
    a->claim("dev-1", "192.0.2.7");
    b->claim("dev-1", "192.0.2.8");  // the device connected to b since
    EXPECT_EQ(a->renew(), std::vector<std::string>{"dev-1"});
    a->release("dev-1");  // leaves b's entry alone
    EXPECT_EQ(a->lookup({"dev-1"}).front()->node, "b");
    // b dies: nobody renews, and the device is gone within the expiry.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (a->lookup({"dev-1"}).front() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_FALSE(a->lookup({"dev-1"}).front());
}

// Values in Redis that no node wrote, as whoever else reaches Redis could
// leave them: nothing comes of them.
TEST_P(SharedRedis, ValuesNoNodeWroteAreIgnored) {
    const std::string huge(maxRedisValue + 1, '1');
    struct Case {
        std::string key;
        std::string value;
    } cases[] = {
        {"orlo:code:123456789", ""},
        {"orlo:code:123456789", "garbage"},
        {"orlo:code:123456789", "99999999999999999999\na\n1\n"},  // past any number
        {"orlo:code:123456789", "1\na\n1\n"},                      // expired long ago
        {"orlo:code:123456789", "9999999999999\nnode with blanks\n7\n"},
        {"orlo:code:123456789", "9999999999999\na\n-7\n"},
        {"orlo:code:123456789", huge},
        {"orlo:device:dev-1", ""},
        {"orlo:device:dev-1", "no node"},
        {"orlo:device:dev-1", "node with blanks\n192.0.2.7"},
        {"orlo:device:dev-1", huge},
    };
    auto store = codes(10min);
    auto sessions = logins();
    auto here = presence("a");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + " = " + c.value.substr(0, 40));
        ASSERT_TRUE(link->run({"SET", c.key, c.value}));
        EXPECT_FALSE(store->holder("123456789"));
        EXPECT_FALSE(here->lookup({"dev-1"}).front());
        ASSERT_TRUE(link->run({"DEL", c.key}));
    }
    // A login with a name no account can have.
    const std::string token = sessions->create("anna");
    auto keys = link->run({"KEYS", "orlo:login:*"}).value();
    ASSERT_EQ(keys.items.size(), 1u);
    const std::int64_t now = wallMillis(clock);
    ASSERT_TRUE(link->run({"SET", keys.items[0].text, std::to_string(now) + "\n" + std::to_string(now) + "\n0\nan\nna"}));
    EXPECT_FALSE(logins()->find(token));
}

TEST_P(SharedRedis, ALostRedisIsLoggedOnceTheNodeKeepsItsOwnAndItReconnects) {
    auto store = codes(10min);
    auto sessions = logins();
    auto here = presence("a");
    auto code = store->issue(1, "PC-1").value();
    const std::string token = sessions->create("anna");
    here->claim("dev-1", "192.0.2.7");

    LogCapture log;
    redis->kill();
    for (int i = 0; i < 5; ++i) {
        // What this node made goes on.
        EXPECT_EQ(store->owner(code.code), 1u);
        EXPECT_EQ(sessions->find(token)->tech, "anna");
        EXPECT_EQ(here->lookup({"dev-1"}).front()->node, "a");
        EXPECT_FALSE(store->issue(2));  // unique only with Redis
        clock.advance(1s);
    }
    int lostLines = 0;
    for (const std::string& line : log.messages()) lostLines += line.find("nicht erreichbar") != std::string::npos;
    EXPECT_EQ(lostLines, 1);

    ASSERT_TRUE(redis->restart());
    clock.advance(5s);  // the longest pause between attempts
    EXPECT_TRUE(store->issue(2));
    EXPECT_TRUE(log.contains("Redis " + redis->url().text() + " wieder erreichbar"));
    // The renewal puts this node's devices back.
    EXPECT_TRUE(here->renew().empty());
    EXPECT_EQ(link->run({"EXISTS", "orlo:device:dev-1"})->integer, 1);
}

TEST(RedisConnect, AnUnreachableOrRefusingRedisIsAClearErrorWithoutThePassword) {
    std::string missing;
    auto started = test::RedisInstance::start(missing, "geheim-richtig");
    ASSERT_TRUE(started) << started.error().message();
    if (!*started) GTEST_SKIP() << missing;
    const RedisUrl good = (*started)->url();
    RedisUrl wrong = good;
    wrong.password = "geheim-falsch";
    RedisUrl closed = good;
    (*started)->kill();
    {
        auto again = test::RedisInstance::start(missing, "geheim-richtig");
        ASSERT_TRUE(again && *again);
        const RedisUrl live = (*again)->url();
        wrong.port = live.port;
        RedisLink ok(live, systemClock());
        EXPECT_TRUE(ok.connect());
        for (const RedisUrl& url : {wrong, closed}) {
            RedisLink l(url, systemClock());
            const auto start = std::chrono::steady_clock::now();
            auto st = l.connect();
            EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
            ASSERT_FALSE(st);
            const std::string& message = st.error().message();
            EXPECT_TRUE(message.starts_with("Redis 127.0.0.1:" + std::to_string(url.port) + ": ")) << message;
            EXPECT_EQ(message.find("geheim"), std::string::npos) << message;
        }
    }
}

// A node may log in as an ACL user of its own, with rights on its keys only.
TEST(RedisConnect, AnAclUserLogsInWithItsOwnPassword) {
    std::string missing;
    auto started = test::RedisInstance::start(missing, "geheim-admin");
    ASSERT_TRUE(started) << started.error().message();
    if (!*started) GTEST_SKIP() << missing;
    RedisLink admin((*started)->url(), systemClock());
    ASSERT_TRUE(admin.connect());
    ASSERT_TRUE(admin.run({"ACL", "SETUSER", "orlo-knoten", "on", ">geheim-knoten", "~orlo:*", "&orlo:*", "+@all"}));
    RedisUrl node = (*started)->url();
    node.user = "orlo-knoten";
    node.password = "geheim-knoten";
    RedisLink link(node, systemClock());
    ASSERT_TRUE(link.connect());
    EXPECT_EQ(link.run({"ACL", "WHOAMI"})->text, "orlo-knoten");
    EXPECT_TRUE(link.run({"SET", "orlo:x", "1"}));
    EXPECT_FALSE(link.run({"SET", "fremd:x", "1"}));
    node.password = "geheim-admin";
    RedisLink wrong(node, systemClock());
    EXPECT_FALSE(wrong.connect());
}

TEST(RedisUrl, AddressesAreReadAndThePasswordIsNeverShown) {
    struct Case {
        const char* text;
        const char* shown;  // null: refused
    } cases[] = {
        {"redis://127.0.0.1:6380", "redis://127.0.0.1:6380/0"},
        {"redis://:geheim@redis.example:6379/3", "redis://:***@redis.example:6379/3"},
        {"redis://orlo:geheim@[::1]:7000", "redis://orlo:***@[::1]:7000/0"},
        {"redis://geheim@redis.example", "redis://:***@redis.example:6379/0"},
        {"redis://orlo:@redis.example", nullptr},
        {"redis://or lo:geheim@redis.example", nullptr},
        {"redis://redis.example", "redis://redis.example:6379/0"},
        {"redis://", nullptr},
        {"redis://host:0", nullptr},
        {"redis://host:99999", nullptr},
        {"redis://host:12x", nullptr},
        {"redis://host/db", nullptr},
        {"rediss://host", "rediss://host:6379/0"},
        {"rediss://orlo:geheim@host:6380/1", "rediss://orlo:***@host:6380/1"},
        {"postgres://host", nullptr},
        {"redis://ho st:1", nullptr},
    };
    for (const Case& c : cases) {
        auto url = parseRedisUrl(c.text);
        if (!c.shown) {
            EXPECT_FALSE(url) << c.text;
            if (!url) {
                EXPECT_EQ(url.error().message().find("geheim"), std::string::npos);
            }
            continue;
        }
        ASSERT_TRUE(url) << c.text << ": " << url.error().message();
        EXPECT_EQ(url->text(), c.shown);
    }
    EXPECT_FALSE(parseRedisUrl("redis://" + std::string(2000, 'a')));
}

}  // namespace
}  // namespace orlo::server
