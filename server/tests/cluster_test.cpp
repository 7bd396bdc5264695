// Several server nodes on one PostgreSQL database and one Redis: a console
// on one node works with agents on another, logins and codes count on every
// node, and a node that dies takes its devices offline for the others.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "base/log.hpp"
#include "postgres_instance.hpp"
#include "redis_instance.hpp"
#include "server_process.hpp"
#include "session_pair.hpp"
#include "state/node_seal.hpp"
#include "state/redis/redis_fields.hpp"
#include "state/redis/redis_link.hpp"

namespace orlo::server {
namespace {

using namespace std::chrono_literals;
using test::json;
using test::ServerRig;
using test::TestWs;

class Cluster : public testing::Test {
protected:
    void SetUp() override {
        std::string missing;
        auto pg = test::PostgresInstance::get(missing);
        ASSERT_TRUE(pg) << pg.error().message();
        if (!*pg) GTEST_SKIP() << "Knoten-Fall übersprungen: " << missing;
        auto r = test::RedisInstance::start(missing);
        ASSERT_TRUE(r) << r.error().message();
        if (!*r) GTEST_SKIP() << "Knoten-Fall übersprungen: " << missing;
        redis = std::move(*r);
        auto fresh = (*pg)->freshDatabase();
        ASSERT_TRUE(fresh) << fresh.error().message();
        database = *fresh;
    }

    std::unique_ptr<ServerRig> node(const std::string& id, const std::function<void(ServerConfig&)>& tweak = {}) {
        return std::make_unique<ServerRig>([&](ServerConfig& cfg) {
            cfg.database = database;
            cfg.redis = redis->url();
            cfg.nodeId = id;
            cfg.presenceTtl = 1500ms;
            cfg.nodeSecret = nodeSecret;
            if (tweak) tweak(cfg);
        });
    }

    // Node `id` as the real server program, in a folder of `dir`; a test can
    // kill it as a crash would.
    std::unique_ptr<test::ServerProcess> programNode(const orlo::test::TempDir& dir, const std::string& id) {
        ServerRig::write(dir.path() / "console" / "index.html", "<!DOCTYPE html>");
        ServerRig::write(dir.path() / "node-secret", nodeSecret + "\n");
        return std::make_unique<test::ServerProcess>(
            std::vector<std::string>{"--listen", "127.0.0.1:0", "--data", (dir.path() / "data").string(), "--console",
                                     (dir.path() / "console").string(), "--db", database.text, "--redis",
                                     "redis://127.0.0.1:" + std::to_string(redis->url().port), "--node-id", id,
                                     "--node-secret-file", (dir.path() / "node-secret").string()},
            dir.path() / ("node-" + id + ".log"));
    }

    // A console of anna (made on first use) logged in at `login`, opened at `at`.
    static std::unique_ptr<TestWs> console(ServerRig& login, ServerRig& at) {
        if (login.techs.insert("anna").second) login.addTech("anna", "passwort-anna");
        at.techs.insert("anna");
        auto ws = TestWs::open(at.port, "/ws/console",
                               {{"Origin", at.base()}, {"Cookie", login.login("anna", "passwort-anna")}});
        EXPECT_TRUE(ws && ws->nextOfType("hello"));
        return ws;
    }

    std::unique_ptr<test::RedisInstance> redis;
    DbUrl database;
    const std::string nodeSecret = std::string(40, 'n');
};

TEST_F(Cluster, AConsoleOnOneNodeSignalsAQuickAgentOnAnother) {
    auto a = node("a");
    auto b = node("b");
    auto agent = a->agent();
    const std::string code = ServerRig::greetQuick(*agent, "PC-7");
    auto tech = console(*a, *b);

    auto reply = ServerRig::request(*tech, {{"type", "connect"}, {"code", code}}, 1);
    ASSERT_EQ(reply["type"], "session") << reply.dump();
    EXPECT_EQ(reply["target"]["hostname"], "PC-7");
    const std::string session = reply["session"];
    auto request = agent->nextOfType("session-request");
    ASSERT_TRUE(request);
    EXPECT_EQ((*request)["session"], session);
    EXPECT_EQ((*request)["tech"], "anna");

    agent->sendJson({{"type", "session-accept"}, {"session", session}});
    ASSERT_TRUE(tech->nextOfType("accepted"));
    tech->sendJson({{"type", "offer"}, {"session", session}, {"sdp", test::offerSdp}});
    auto offer = agent->nextOfType("offer");
    ASSERT_TRUE(offer);
    EXPECT_EQ((*offer)["sdp"], test::offerSdp);
    agent->sendJson({{"type", "answer"}, {"session", session}, {"sdp", test::answerSdp}});
    auto answer = tech->nextOfType("answer");
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["sdp"], test::answerSdp);
    tech->sendJson({{"type", "ice"}, {"session", session}, {"candidate", test::candidate}});
    ASSERT_TRUE(agent->nextOfType("ice"));
    agent->sendJson({{"type", "ice"}, {"session", session}, {"candidate", test::candidate}});
    auto ice = tech->nextOfType("ice");
    ASSERT_TRUE(ice);
    EXPECT_EQ((*ice)["candidate"], test::candidate);

    // Another session of the agent, from a guessed id, goes nowhere.
    agent->sendJson({{"type", "answer"}, {"session", std::string(32, 'f')}, {"sdp", test::answerSdp}});
    EXPECT_EQ(ServerRig::request(*tech, {{"type", "end"}, {"session", session}}, 2)["type"], "session-end");
    auto end = agent->nextOfType("session-end");
    ASSERT_TRUE(end);
    EXPECT_EQ((*end)["error"], "Techniker hat die Sitzung beendet");
    // The code was used up by the accept, at both nodes.
    EXPECT_EQ(ServerRig::request(*tech, {{"type", "connect"}, {"code", code}}, 3)["error"], "Code unbekannt oder abgelaufen.");
}

// A customer has one open request at a time, whichever nodes the consoles
// that ask are on.
TEST_F(Cluster, ACustomerHasOneOpenRequestAcrossTheNodes) {
    auto a = node("a");
    auto b = node("b");
    auto atA = console(*a, *a);
    auto atB = console(*a, *b);
    // Asked from the other node first: the agent's node refuses at once.
    auto agent = a->agent();
    const std::string code = ServerRig::greetQuick(*agent);
    ASSERT_EQ(ServerRig::request(*atB, {{"type", "connect"}, {"code", code}}, 1)["type"], "session");
    ASSERT_TRUE(agent->nextOfType("session-request"));
    EXPECT_EQ(ServerRig::request(*atA, {{"type", "connect"}, {"code", code}}, 2)["error"],
              "Dieser Kunde hat schon eine offene Anfrage.");
    // Asked at the agent's node first: the other node's session ends with
    // the same words once the agent's node has answered.
    auto other = a->agent();
    const std::string otherCode = ServerRig::greetQuick(*other);
    ASSERT_EQ(ServerRig::request(*atA, {{"type", "connect"}, {"code", otherCode}}, 3)["type"], "session");
    auto refused = ServerRig::request(*atB, {{"type", "connect"}, {"code", otherCode}}, 4);
    ASSERT_EQ(refused["type"], "session");
    auto ended = atB->nextOfType("session-end");
    ASSERT_TRUE(ended);
    EXPECT_EQ((*ended)["session"], refused["session"]);
    EXPECT_EQ((*ended)["reason"], "Dieser Kunde hat schon eine offene Anfrage.");
    ASSERT_TRUE(other->nextOfType("session-request"));
    EXPECT_FALSE(other->nextOfType("session-request", 500ms));
}

// Whoever else reaches Redis can publish on a node's channel: malformed
// messages are dropped with a line in the log, and well-formed ones reach
// nothing the sender did not open.
TEST_F(Cluster, MalformedOrForgedNodeMessagesChangeNothing) {
    auto a = node("a");
    LogCapture log;
    test::Pair pair(*a, "anna");
    pair.accept();
    RedisLink redisLink(redis->url(), systemClock());
    ASSERT_TRUE(redisLink.connect());
    const std::string agentKey = "quick:a:";  // the agent's connection number is a's secret
    const auto publish = [&](const json& m) { ASSERT_TRUE(redisLink.run({"PUBLISH", "orlo:bus:a", m.dump()})); };
    ASSERT_TRUE(redisLink.run({"PUBLISH", "orlo:bus:a", "{kein json"}));
    ASSERT_TRUE(redisLink.run({"PUBLISH", "orlo:bus:all", std::string(300 * 1024, '{')}));
    // An answer for a's session from a node that does not hold its agent.
    publish({{"t", "console"}, {"from", "b"}, {"session", pair.session}, {"event", "answer"},
             {"payload", test::answerSdp}});
    // An offer for the agent from a node that opened no session with it.
    for (int conn = 0; conn < 64; ++conn) {
        publish({{"t", "agent"}, {"from", "b"}, {"key", agentKey + std::to_string(conn)},
                 {"msg", json{{"type", "offer"}, {"session", pair.session}, {"sdp", test::offerSdp}}.dump()}});
    }
    publish({{"t", "agent"}, {"from", "b"}, {"key", agentKey + "1"},
             {"msg", json{{"type", "hello-quick"}}.dump()}});
    EXPECT_FALSE(pair.console->nextOfType("answer", 1s));
    EXPECT_FALSE(pair.agent->nextOfType("offer", 100ms));
    EXPECT_TRUE(log.contains("Knoten-Nachricht verworfen"));
    // The session itself goes on.
    pair.console->sendJson({{"type", "offer"}, {"session", pair.session}, {"sdp", test::offerSdp}});
    EXPECT_TRUE(pair.agent->nextOfType("offer"));
}

// Whoever can publish in Redis but lacks the nodes' secret, or names a node
// that is not running, reaches no agent: such messages are dropped, logged
// and counted. The forger here knows everything else: the code's holder
// from Redis and the message format.
TEST_F(Cluster, NodeMessagesWithoutTheNodesSecretOrFromNoRunningNodeAreDropped) {
    auto a = node("a");
    auto b = node("b");
    LogCapture log;
    auto agent = a->agent();
    const std::string code = ServerRig::greetQuick(*agent);
    RedisLink redisLink(redis->url(), systemClock());
    ASSERT_TRUE(redisLink.connect());
    auto held = redisLink.run({"GET", "orlo:code:" + code});
    ASSERT_TRUE(held && !held->nil());
    const auto fields = splitFields(held->text, 4);
    ASSERT_TRUE(fields);
    const std::string conn((*fields)[2]);
    const auto request = [&](const std::string& from) {
        return json{{"t", "agent"}, {"from", from}, {"key", "quick:a:" + conn},
                    {"msg", json{{"type", "session-request"}, {"session", std::string(32, 'e')}, {"tech", "mallory"},
                                 {"consent", false}}
                                .dump()}}
            .dump();
    };
    const std::int64_t now = wallMillis(systemClock());
    const std::string channel = "orlo:bus:a";
    const std::string forged[] = {
        request("b"),                                                       // unsealed
        sealNodeMessage(std::string(40, 'x'), channel, now, request("b")),  // another secret
        sealNodeMessage(nodeSecret, channel, now, request("evil")),        // no such node
        sealNodeMessage(nodeSecret, "orlo:bus:all", now, request("b")),     // sealed for another channel
    };
    for (const std::string& m : forged) ASSERT_TRUE(redisLink.run({"PUBLISH", channel, m}));
    EXPECT_FALSE(agent->nextOfType("session-request", 1500ms));
    EXPECT_TRUE(log.contains("Knoten-Nachricht verworfen (nicht versiegelt), 1 seit dem Start"));
    EXPECT_TRUE(log.contains("Knoten-Nachricht verworfen (Absender \"evil\" ist kein laufender Knoten), 3 seit dem Start"));
    // The same, sealed by a running node, arrives.
    ASSERT_TRUE(redisLink.run({"PUBLISH", channel, sealNodeMessage(nodeSecret, channel, now, request("b"))}));
    auto got = agent->nextOfType("session-request");
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["tech"], "mallory");
}

TEST_F(Cluster, ALoginCodesAndLimitsCountAtEveryNode) {
    auto a = node("a");
    auto b = node("b");
    for (ServerRig* n : {a.get(), b.get()}) {
        auto health = test::httpRequest(n->port, "GET", "/healthz");
        EXPECT_EQ(health.status, 200u);
        EXPECT_EQ(health.body, "ok\n");
    }
    a->techs.insert("anna");
    a->addTech("anna", "passwort-anna");
    const std::string cookie = a->login("anna", "passwort-anna");
    auto me = test::httpRequest(b->port, "GET", "/api/me", {{"Cookie", cookie}});
    EXPECT_EQ(me.status, 200u);
    EXPECT_EQ(json::parse(me.body)["name"], "anna");
    // A restarted node still knows it.
    a.reset();
    a = node("a");
    a->techs.insert("anna");
    EXPECT_EQ(test::httpRequest(a->port, "GET", "/api/me", {{"Cookie", cookie}}).status, 200u);
    // A logout at one node ends the login at the other.
    EXPECT_EQ(test::httpRequest(b->port, "POST", "/api/logout", {{"Cookie", cookie}, {"Origin", b->base()}}).status, 200u);
    EXPECT_EQ(test::httpRequest(a->port, "GET", "/api/me", {{"Cookie", cookie}}).status, 401u);

    // Disabling the technician at one node ends the login and closes the
    // console at the other.
    auto tech = console(*a, *b);
    const std::string again = a->login("anna", "passwort-anna");
    a->server->onIoThread([&] { ASSERT_TRUE(a->server->services().accounts.setDisabled("anna", true)); });
    EXPECT_TRUE(tech->waitClosed(5s));
    EXPECT_EQ(test::httpRequest(b->port, "GET", "/api/me", {{"Cookie", again}}).status, 401u);
    a->server->onIoThread([&] { ASSERT_TRUE(a->server->services().accounts.setDisabled("anna", false)); });

    // Support codes are unique across the nodes.
    std::set<std::string> codes;
    std::vector<std::unique_ptr<TestWs>> agents;
    for (int i = 0; i < 10; ++i) {
        agents.push_back((i % 2 ? a : b)->agent());
        codes.insert(ServerRig::greetQuick(*agents.back()));
    }
    EXPECT_EQ(codes.size(), 10u);

    // Failed logins spread over the nodes lock the address at all of them.
    for (int i = 0; i < 5; ++i) EXPECT_EQ((i % 2 ? a : b)->postLogin("anna", "geraten").status, 401u);
    EXPECT_EQ(a->postLogin("anna", "passwort-anna").status, 429u);
    EXPECT_EQ(b->postLogin("anna", "passwort-anna").status, 429u);
}

// Node a is the real server program, killed as a crash would: its device
// goes offline for consoles at node b once a's presence expires.
TEST_F(Cluster, ADeviceOfANodeThatDiesGoesOfflineAtTheOthers) {
    auto b = node("b");
    auto tech = console(*b, *b);
    orlo::test::TempDir dir;
    auto a = programNode(dir, "a");
    ASSERT_NE(a->port(), 0) << a->log();

    const std::string token = b->makeToken();
    auto enroller = TestWs::open(a->port(), "/ws/agent");
    ASSERT_TRUE(enroller);
    enroller->sendJson({{"type", "enroll"}, {"token", token}, {"info", {{"hostname", "PC-9"}}}, {"proto", 1}});
    auto enrolled = enroller->nextOfType("enrolled");
    ASSERT_TRUE(enrolled);
    const std::string id = (*enrolled)["device"];
    auto device = TestWs::open(a->port(), "/ws/agent");
    device->sendJson({{"type", "hello-device"}, {"device", id}, {"secret", (*enrolled)["secret"]}, {"proto", 1}});
    ASSERT_TRUE(device->nextOfType("hello-ok"));
    for (;;) {
        auto pushed = tech->nextOfType("device");
        ASSERT_TRUE(pushed);
        if ((*pushed)["device"]["id"] == id && (*pushed)["device"]["online"] == true) break;
    }
    auto list = ServerRig::request(*tech, {{"type", "devices"}}, 1)["devices"];
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["online"], true);

    // Across the nodes: a restart and a device session request.
    EXPECT_EQ(ServerRig::request(*tech, {{"type", "reboot"}, {"device", id}}, 2)["type"], "ok");
    auto reboot = device->nextOfType("reboot");
    ASSERT_TRUE(reboot);
    EXPECT_EQ((*reboot)["tech"], "anna");
    auto reply = ServerRig::request(*tech, {{"type", "connect"}, {"device", id}}, 3);
    ASSERT_EQ(reply["type"], "session") << reply.dump();
    auto request = device->nextOfType("session-request");
    ASSERT_TRUE(request);
    EXPECT_EQ((*request)["session"], reply["session"]);

    a->kill();
    const auto killed = std::chrono::steady_clock::now();
    // The request ends once the node's presence has expired, and the device
    // goes offline.
    auto ended = tech->nextOfType("session-end", 20s);
    ASSERT_TRUE(ended);
    EXPECT_EQ((*ended)["session"], reply["session"]);
    EXPECT_EQ((*ended)["reason"], "Verbindung zum Kunden getrennt");
    for (;;) {
        auto pushed = tech->nextOfType("device", 20s);
        ASSERT_TRUE(pushed) << "kein Offline-Gerät";
        if ((*pushed)["device"]["id"] == id && (*pushed)["device"]["online"] == false) break;
    }
    // A node's presence lasts ten seconds after its last renewal.
    EXPECT_LT(std::chrono::steady_clock::now() - killed, 15s);
    EXPECT_EQ(ServerRig::request(*tech, {{"type", "devices"}}, 4)["devices"][0]["online"], false);
    EXPECT_EQ(ServerRig::request(*tech, {{"type", "reboot"}, {"device", id}}, 5)["error"], "Das Gerät ist nicht verbunden.");
}

// The console's node dies in the middle of a session: its agent at another
// node hears what it hears when a console closes.
TEST_F(Cluster, TheAgentOfASessionWhoseConsoleNodeDiesIsTold) {
    auto b = node("b");
    b->techs.insert("anna");
    b->addTech("anna", "passwort-anna");
    auto agent = b->agent();
    const std::string code = ServerRig::greetQuick(*agent);
    orlo::test::TempDir dir;
    auto a = programNode(dir, "a");
    ASSERT_NE(a->port(), 0) << a->log();
    const std::string cookie = b->login("anna", "passwort-anna");
    auto tech = TestWs::open(a->port(), "/ws/console", {{"Origin", a->base()}, {"Cookie", cookie}});
    ASSERT_TRUE(tech && tech->nextOfType("hello"));
    auto reply = ServerRig::request(*tech, {{"type", "connect"}, {"code", code}}, 1);
    ASSERT_EQ(reply["type"], "session") << reply.dump();
    ASSERT_TRUE(agent->nextOfType("session-request"));
    agent->sendJson({{"type", "session-accept"}, {"session", reply["session"]}});
    ASSERT_TRUE(tech->nextOfType("accepted"));

    a->kill();
    auto end = agent->nextOfType("session-end", 20s);
    ASSERT_TRUE(end);
    EXPECT_EQ((*end)["session"], reply["session"]);
    EXPECT_EQ((*end)["error"], "Techniker hat die Verbindung getrennt");
}

// Redis goes away while a node runs: what the node holds goes on, what
// needs Redis waits for it, and it comes back by itself.
TEST_F(Cluster, ANodeKeepsServingWhatIsLocalWhileRedisIsAwayAndReconnects) {
    auto a = node("a");
    auto b = node("b");
    LogCapture log;
    test::Pair pair(*a, "anna");
    pair.accept();
    auto renewing = a->agent();
    const std::string oldCode = ServerRig::greetQuick(*renewing);
    // And a session across the nodes, which goes on peer to peer.
    auto far = b->agent();
    const std::string farCode = ServerRig::greetQuick(*far);
    const std::string farSession = ServerRig::request(*pair.console, {{"type", "connect"}, {"code", farCode}}, 7)["session"];
    ASSERT_TRUE(far->nextOfType("session-request"));
    far->sendJson({{"type", "session-accept"}, {"session", farSession}});
    ASSERT_TRUE(pair.console->nextOfType("accepted"));
    redis->kill();
    // An accepted session still relays; the console's login still counts.
    pair.console->sendJson({{"type", "offer"}, {"session", pair.session}, {"sdp", test::offerSdp}});
    ASSERT_TRUE(pair.agent->nextOfType("offer"));
    std::this_thread::sleep_for(1500ms);  // a sign-in check or more
    pair.agent->sendJson({{"type", "answer"}, {"session", pair.session}, {"sdp", test::answerSdp}});
    ASSERT_TRUE(pair.console->nextOfType("answer"));
    // A code needs Redis: only Redis makes it unique across the nodes. A
    // greeting and a renewal are told so, and wait.
    auto other = a->agent();
    other->sendJson({{"type", "hello-quick"}, {"info", {{"hostname", "PC-8"}}}, {"proto", 1}});
    auto refused = other->nextOfType("error");
    ASSERT_TRUE(refused);
    EXPECT_EQ((*refused)["error"], "Zurzeit ist kein Support-Code verfügbar.");
    renewing->sendJson({{"type", "hello-quick"}});
    ASSERT_TRUE(renewing->nextOfType("error"));
    // Without Redis no node can be taken for dead.
    EXPECT_FALSE(far->nextOfType("session-end", 2s));
    int lost = 0;
    for (const std::string& line : log.messages()) lost += line.find("Redis " + redis->url().text() + " nicht erreichbar") != std::string::npos;
    EXPECT_EQ(lost, 2);  // each node's own line

    ASSERT_TRUE(redis->restart());
    // Within the longest pause between attempts, the waiting agents get
    // their codes without asking again, and those work at every node.
    auto code = other->nextOfType("quick-code", 15s);
    ASSERT_TRUE(code);
    auto renewed = renewing->nextOfType("quick-code", 5s);
    ASSERT_TRUE(renewed);
    EXPECT_NE((*renewed)["code"], oldCode);
    EXPECT_TRUE(log.contains("Redis " + redis->url().text() + " wieder erreichbar"));
    for (auto until = std::chrono::steady_clock::now() + 10s;
         !log.contains("Knoten-Nachrichten: Redis") && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(log.contains("Knoten-Nachrichten: Redis " + redis->url().text() + " wieder erreichbar"));
    // The code that waited works from the other node too.
    auto atB = console(*a, *b);
    EXPECT_EQ(ServerRig::request(*atB, {{"type", "connect"}, {"code", (*code)["code"]}}, 8)["type"], "session");
    EXPECT_TRUE(other->nextOfType("session-request"));
}

// A logout that Redis did not take is not reported as done; one it took
// reaches the consoles of that login at every node at once.
TEST_F(Cluster, ALogoutRedisDidNotRecordIsRefusedAndOneItDidReachesEveryNode) {
    auto a = node("a");
    // Only the node bus can close b's console in time.
    auto b = node("b", [](ServerConfig& cfg) { cfg.signInCheck = 1h; });
    a->techs.insert("anna");
    a->addTech("anna", "passwort-anna");
    const std::string cookie = a->login("anna", "passwort-anna");
    auto atB = TestWs::open(b->port, "/ws/console", {{"Origin", b->base()}, {"Cookie", cookie}});
    ASSERT_TRUE(atB && atB->nextOfType("hello"));
    const test::Headers logout{{"Cookie", cookie}, {"Origin", a->base()}};

    redis->pause();
    auto refused = test::httpRequest(a->port, "POST", "/api/logout", logout);
    redis->resume();
    EXPECT_EQ(refused.status, 503u) << refused.body;
    EXPECT_EQ(json::parse(refused.body)["error"], "Die Abmeldung ist gerade nicht möglich – bitte gleich erneut versuchen.");
    EXPECT_EQ(refused.header("Set-Cookie"), "");
    EXPECT_EQ(test::httpRequest(a->port, "GET", "/api/me", {{"Cookie", cookie}}).status, 200u);

    // Asked again, as the answer says, once the node reaches Redis again.
    unsigned status = 0;
    for (auto until = std::chrono::steady_clock::now() + 10s; status != 200 && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(200ms);
        status = test::httpRequest(a->port, "POST", "/api/logout", logout).status;
    }
    EXPECT_EQ(status, 200u);
    EXPECT_TRUE(atB->waitClosed(3s));
    for (ServerRig* n : {a.get(), b.get()}) {
        EXPECT_EQ(test::httpRequest(n->port, "GET", "/api/me", {{"Cookie", cookie}}).status, 401u);
    }
}

TEST(ClusterStart, AnUnreachableRedisIsAClearErrorAtStartWithoutThePassword) {
    std::string missing;
    auto pg = test::PostgresInstance::get(missing);
    ASSERT_TRUE(pg) << pg.error().message();
    if (!*pg) GTEST_SKIP() << missing;
    orlo::test::TempDir dir;
    ServerConfig cfg;
    cfg.port = 0;
    cfg.dataDir = dir.path() / "data";
    cfg.database = (*pg)->freshDatabase().value();
    cfg.redis = parseRedisUrl("redis://:geheim99@127.0.0.1:1").value();
    LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    auto made = Server::create(cfg);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error().message().starts_with("Redis 127.0.0.1:1: ")) << made.error().message();
    EXPECT_EQ(made.error().message().find("geheim99"), std::string::npos);
    for (const std::string& line : log.messages()) EXPECT_EQ(line.find("geheim99"), std::string::npos) << line;
}

}  // namespace
}  // namespace orlo::server
