#include "agent/link/client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "base/fake_clock.hpp"
#include "base/format.hpp"
#include "base/log.hpp"
#include "support/fake_ws.hpp"
#include "support/recording_ui.hpp"

namespace orlo {
namespace {

using namespace std::chrono_literals;
using test::FakeDialer;
using test::FakeWsConnection;
using test::RecordingUI;
using test::waitLimit;

const char* const noConnection = "Keine Verbindung zum Server – neuer Versuch …";
const char* const connected = "Verbunden mit dem Fernwartungsserver.";
const char* const ready = "Bereit. Bitte nennen Sie diesen Code Ihrem Techniker.";
const char* const bareHello = "{\"type\":\"hello-quick\"}\n";

const char* const quickHello =
    "{\"type\":\"hello-quick\",\"info\":{\"hostname\":\"PC-7\",\"user\":\"FIRMA\\\\anna\","
    "\"os\":\"Windows 11 Pro 23H2 (Build 22631)\",\"version\":\"abc1234-5\"},\"proto\":1}\n";
const char* const deviceHello =
    "{\"type\":\"hello-device\",\"device\":\"dev-1\",\"secret\":\"s3cret\",\"info\":{\"hostname\":\"PC-7\","
    "\"user\":\"FIRMA\\\\anna\",\"os\":\"Windows 11 Pro 23H2 (Build 22631)\",\"version\":\"abc1234-5\"},"
    "\"proto\":1}\n";

// A session in the table, recording what the client hands it.
class FakeSession final : public SessionLink {
public:
    FakeSession(std::string id, std::string tech) : id_(std::move(id)), tech_(std::move(tech)) {}

    const std::string& id() const override { return id_; }
    const std::string& tech() const override { return tech_; }

    Status AddICE(const std::string& candidate) override {
        std::lock_guard lock(mu_);
        candidates.push_back(candidate);
        if (failWith) return fail(*failWith);
        return {};
    }
    Status HandleOffer(const std::string& sdp) override {
        std::lock_guard lock(mu_);
        offers.push_back(sdp);
        if (failWith) return fail(*failWith);
        return {};
    }
    void Close(const std::string& reason) override {
        std::lock_guard lock(mu_);
        closes.push_back(reason);
    }
    void sendPeers(const std::vector<std::string>& techs) override {
        std::lock_guard lock(mu_);
        peers.push_back(techs);
    }

    // Read by the test once the client is done with the session.
    std::optional<std::string> failWith;
    std::vector<std::string> candidates, offers, closes;
    std::vector<std::vector<std::string>> peers;

private:
    std::string id_, tech_;
    std::mutex mu_;
};

// A client on a fake clock and fake connections, run on a thread of its own.
struct Harness {
    LogCapture log;
    FakeClock clock;
    FakeDialer dialer{clock};
    std::shared_ptr<RecordingUI> ui = std::make_shared<RecordingUI>();
    Context ctx = Context::background().withCancel();
    Client client;
    std::optional<Error> result;
    std::thread runner;

    explicit Harness(bool quick) {
        client.Server = "https://support.example";
        client.Quick = quick;
        if (!quick) {
            client.DeviceID = "dev-1";
            client.Secret = "s3cret";
        }
        client.Info = DeviceInfo{"PC-7", "FIRMA\\anna", "Windows 11 Pro 23H2 (Build 22631)", "abc1234-5"};
        client.UI = ui;
        client.clock = &clock;
        client.dialer = dialer.func();
    }
    ~Harness() {
        ctx.cancel();
        if (runner.joinable()) runner.join();
    }

    void start() {
        runner = std::thread([this] { result = client.Run(ctx); });
    }
    // Waits for Run to end on its own.
    Error ended() {
        runner.join();
        return *result;
    }
    Error cancel() {
        ctx.cancel();
        return ended();
    }
    // A connection that is up and greeted.
    std::shared_ptr<FakeWsConnection> connect() {
        auto conn = dialer.expectConnection();
        EXPECT_TRUE(conn->waitForWritten(1));
        return conn;
    }
    // Pushes a marker after earlier messages and waits until the read loop
    // got there, so everything before it has been handled.
    void sync(FakeWsConnection& conn, const std::string& marker) {
        conn.push(format("{\"type\":\"error\",\"error\":%q}", marker));
        ASSERT_TRUE(ui->waitForStatus(marker, waitLimit));
    }
    std::int64_t unixIn(Duration d) const {
        return std::chrono::duration_cast<std::chrono::seconds>((clock.wallNow() + d).time_since_epoch()).count();
    }
    bool logged(const std::string& line) const {
        for (const auto& m : log.messages()) {
            if (m == line) return true;
        }
        return false;
    }
};

TEST(Client, GreetsInBothModes) {
    struct Case {
        bool quick;
        const char* want;
    };
    for (const Case& c : {Case{true, quickHello}, Case{false, deviceHello}}) {
        Harness h(c.quick);
        h.start();
        auto conn = h.connect();
        EXPECT_EQ(conn->written(), std::vector<std::string>{c.want});
        EXPECT_EQ(h.dialer.servers(), std::vector<std::string>{"https://support.example"});
    }
}

// A session that outlived the last connection may write at any moment; the
// server takes anything before the greeting as a protocol violation.
TEST(Client, NothingIsWrittenBeforeTheGreeting) {
    Harness h(true);
    auto conn = h.dialer.expectConnection();
    conn->whileSettingUp([&] {
        Msg end;
        end.Type = "session-end";
        end.Session = "s1";
        h.client.send(end);
    });
    h.start();
    ASSERT_TRUE(conn->waitForWritten(1));
    h.sync(*conn, "sync");
    EXPECT_EQ(conn->written(), std::vector<std::string>{quickHello});
}

TEST(Client, PingsKeepTheConnectionAliveAndSilenceEndsItAfter90s) {
    Harness h(true);
    h.start();
    auto conn = h.connect();

    h.clock.advance(89s);
    conn->ping("p1");
    ASSERT_TRUE(conn->waitForPingsHandled(1));
    h.clock.advance(89s);
    EXPECT_FALSE(conn->closed());
    EXPECT_EQ(conn->pongs(), std::vector<std::string>{"p1"});

    // 91 s after the last ping.
    auto next = h.dialer.expectConnection();
    h.clock.advance(2s);
    ASSERT_TRUE(h.ui->waitForStatus(noConnection, waitLimit));
    EXPECT_TRUE(conn->closed());
    EXPECT_TRUE(h.logged("Verbindung zum Server: Lesen: Zeitlimit überschritten – neuer Versuch in 2s"));

    ASSERT_TRUE(h.clock.waitForTimers(1, waitLimit));
    h.clock.advance(2s);
    ASSERT_TRUE(next->waitForWritten(1));
    EXPECT_EQ(next->written(), std::vector<std::string>{quickHello});
}

TEST(Client, BackOffGrowsToFifteenSecondsAndRestartsAfterALongConnection) {
    Harness h(true);
    for (int i = 0; i < 5; ++i) h.dialer.expectFailure("Verbindung verweigert");
    h.start();

    std::size_t failures = 0;
    auto expectRetryIn = [&](Duration wait, const char* cause) {
        ++failures;
        ASSERT_TRUE(h.ui->waitForStatus(noConnection, waitLimit, failures));
        EXPECT_EQ(h.log.messages().back(), format("Verbindung zum Server: %s – neuer Versuch in %s", cause, wait));
        EXPECT_EQ(h.ui->codes().size(), failures);
        EXPECT_EQ(h.ui->codes().back().code, "");
        EXPECT_FALSE(h.ui->codes().back().expires.has_value());
        ASSERT_TRUE(h.clock.waitForTimers(1, waitLimit));
    };
    for (Duration wait : {2s, 4s, 8s, 15s}) {
        expectRetryIn(wait, "Verbindung verweigert");
        h.clock.advance(wait);
    }
    expectRetryIn(15s, "Verbindung verweigert");
    EXPECT_TRUE(h.logged("Verbindung zum Server: Verbindung verweigert – neuer Versuch in 2s"));

    // A connection that lasted over a minute starts again at 2 s ...
    auto longOne = h.dialer.expectConnection();
    h.clock.advance(15s);
    ASSERT_TRUE(longOne->waitForWritten(1));
    h.clock.advance(61s);
    longOne->closeFromServer();
    expectRetryIn(2s, "Verbindung vom Server getrennt");

    // ... one of 59 s does not.
    auto shortOne = h.dialer.expectConnection();
    h.clock.advance(2s);
    ASSERT_TRUE(shortOne->waitForWritten(1));
    h.clock.advance(59s);
    shortOne->closeFromServer();
    expectRetryIn(4s, "Verbindung vom Server getrennt");
    EXPECT_EQ(h.dialer.servers().size(), 7u);
}

TEST(Client, EnrolledClientKeepsTheCodeAloneWhenDisconnected) {
    Harness h(false);
    h.dialer.expectFailure("Verbindung verweigert");
    h.start();
    ASSERT_TRUE(h.ui->waitForStatus(noConnection, waitLimit));
    EXPECT_TRUE(h.ui->codes().empty());
}

TEST(Client, QuickCodeIsShownAndRefreshedOnceFiveSecondsBeforeExpiry) {
    Harness h(true);
    h.start();
    auto conn = h.connect();

    conn->push(format("{\"type\":\"quick-code\",\"code\":\"111 111\",\"expires\":%d}", h.unixIn(30s)));
    conn->push(format("{\"type\":\"quick-code\",\"code\":\"222 222\",\"expires\":%d}", h.unixIn(60s)));
    h.sync(*conn, "sync");
    const auto codes = h.ui->codes();
    ASSERT_EQ(codes.size(), 2u);
    EXPECT_EQ(codes[1].code, "222 222");
    EXPECT_EQ(codes[1].expires, std::chrono::floor<std::chrono::seconds>(h.clock.wallNow()) + 60s);

    // The first code's refresh (due at 25 s) was replaced by the second's.
    h.clock.advance(26s);
    h.client.waitForTasks();
    EXPECT_EQ(conn->written().size(), 1u);

    h.clock.advance(30s);
    h.client.waitForTasks();
    EXPECT_EQ(conn->written(), (std::vector<std::string>{quickHello, bareHello}));
}

TEST(Client, CodeWithoutUsableExpiryIsRefreshedAtOnce) {
    struct Case {
        const char* name;
        std::optional<Duration> expiresIn;
    };
    const Case cases[] = {{"no expiry", std::nullopt}, {"4s left", 4s}, {"expired", -10s}};
    for (const Case& c : cases) {
        Harness h(true);
        h.start();
        auto conn = h.connect();
        conn->push(c.expiresIn ? format("{\"type\":\"quick-code\",\"code\":\"1\",\"expires\":%d}", h.unixIn(*c.expiresIn))
                               : std::string("{\"type\":\"quick-code\",\"code\":\"1\"}"));
        h.sync(*conn, "sync");
        EXPECT_EQ(h.ui->codes().back().expires.has_value(), c.expiresIn.has_value()) << c.name;
        h.clock.advance(0s);
        h.client.waitForTasks();
        EXPECT_EQ(conn->written(), (std::vector<std::string>{quickHello, bareHello})) << c.name;
    }
}

// On a PC whose clock runs ahead of the server's, every new code looks
// expired on arrival; the agent must not ask for new ones in a loop.
TEST(Client, ClockAheadOfTheServerAsksForCodesAtMostOnceAMinuteAndSaysWhyOnce) {
    Harness h(true);
    h.start();
    auto conn = h.connect();
    auto code = [&](int n) {
        // The server's ping keeps the connection for another 90 s.
        conn->ping(format("p%d", n));
        ASSERT_TRUE(conn->waitForPingsHandled(static_cast<std::size_t>(n)));
        // Issued for ten minutes by a server whose clock is an hour behind.
        conn->push(format("{\"type\":\"quick-code\",\"code\":\"%d\",\"expires\":%d}", n, h.unixIn(-50min)));
        h.sync(*conn, format("sync %d", n));
    };
    code(1);
    h.clock.advance(0s);
    h.client.waitForTasks();
    EXPECT_EQ(conn->written().size(), 2u);  // the first refresh goes at once

    code(2);
    h.clock.advance(59s);
    h.client.waitForTasks();
    EXPECT_EQ(conn->written().size(), 2u);
    h.clock.advance(1s);
    h.client.waitForTasks();
    EXPECT_EQ(conn->written().size(), 3u);

    code(3);
    h.clock.advance(60s);
    h.client.waitForTasks();
    EXPECT_EQ(conn->written(), (std::vector<std::string>{quickHello, bareHello, bareHello, bareHello}));
    std::size_t said = 0;
    for (const auto& line : h.log.messages()) said += line.starts_with("Code läuft nach der Uhr dieses PCs") ? 1 : 0;
    EXPECT_EQ(said, 1u);
}

// Expiries after 2043 (a quarter of the clock's range) must still be in the
// future.
TEST(Client, CodesExpiringFarAheadAreRefreshedBeforeTheirExpiry) {
    for (int year : {2044, 2100, 2200}) {
        SCOPED_TRACE(year);
        const WallTime start = std::chrono::sys_days(std::chrono::year(year) / 1 / 1);
        Harness h(true);
        h.clock.setWall(start);
        h.start();
        auto conn = h.connect();
        conn->push(format("{\"type\":\"quick-code\",\"code\":\"1\",\"expires\":%d}", h.unixIn(60s)));
        h.sync(*conn, "sync");
        EXPECT_EQ(h.ui->codes().back().expires, start + 60s);
        h.clock.advance(54s);
        h.client.waitForTasks();
        EXPECT_EQ(conn->written().size(), 1u);
        h.clock.advance(1s);
        h.client.waitForTasks();
        EXPECT_EQ(conn->written(), (std::vector<std::string>{quickHello, bareHello}));
    }
}

TEST(Client, CodeRefreshSendsNothingWhileASessionRuns) {
    Harness h(true);
    h.client.registerSession(std::make_shared<FakeSession>("s1", "Tom"));
    h.start();
    auto conn = h.connect();
    conn->push(format("{\"type\":\"quick-code\",\"code\":\"1\",\"expires\":%d}", h.unixIn(10s)));
    h.sync(*conn, "sync");
    h.clock.advance(6s);
    h.client.waitForTasks();
    EXPECT_EQ(conn->written(), std::vector<std::string>{quickHello});
}

TEST(Client, MessagesSentWhileDisconnectedAreLost) {
    Harness h(true);
    h.dialer.expectFailure("Verbindung verweigert");
    h.start();
    ASSERT_TRUE(h.ui->waitForStatus(noConnection, waitLimit));
    Msg end;
    end.Type = "session-end";
    end.Session = "s1";
    h.client.send(end);

    auto conn = h.dialer.expectConnection();
    ASSERT_TRUE(h.clock.waitForTimers(1, waitLimit));
    h.clock.advance(2s);
    ASSERT_TRUE(conn->waitForWritten(1));
    h.sync(*conn, "sync");
    EXPECT_EQ(conn->written(), std::vector<std::string>{quickHello});
}

TEST(Client, FailedWriteClosesTheConnectionAndReconnects) {
    Harness h(true);
    h.start();
    auto conn = h.connect();
    auto next = h.dialer.expectConnection();
    conn->failWrites("Schreiben fehlgeschlagen");
    conn->push("{\"type\":\"session-request\",\"session\":\"s2\",\"tech\":\"Eva\"}");
    ASSERT_TRUE(conn->waitClosed());
    ASSERT_TRUE(h.ui->waitForStatus(noConnection, waitLimit));
    ASSERT_TRUE(h.clock.waitForTimers(1, waitLimit));
    h.clock.advance(2s);
    ASSERT_TRUE(next->waitForWritten(1));
}

TEST(Client, UnknownDeviceEndsOnlyAnEnrolledClient) {
    {
        Harness h(false);
        h.start();
        auto conn = h.connect();
        conn->push("{\"type\":\"error\",\"error\":\"unbekanntes Gerät\"}");
        Error err = h.ended();
        EXPECT_TRUE(is(err, ErrUnknownDevice));
        EXPECT_EQ(err.message(), "Gerät auf dem Server unbekannt");
        EXPECT_TRUE(conn->closed());
        EXPECT_EQ(h.dialer.servers().size(), 1u);
        EXPECT_TRUE(h.logged("Server: unbekanntes Gerät"));
        EXPECT_EQ(h.ui->statuses().back(), "unbekanntes Gerät");
    }
    {
        Harness h(true);
        h.start();
        auto conn = h.connect();
        conn->push("{\"type\":\"error\",\"error\":\"unbekanntes Gerät\"}");
        ASSERT_TRUE(h.ui->waitForStatus("unbekanntes Gerät", waitLimit));
        h.sync(*conn, "sync");
        EXPECT_FALSE(conn->closed());
        EXPECT_TRUE(h.logged("Server: unbekanntes Gerät"));
        EXPECT_TRUE(is(h.cancel(), ErrCanceled));
    }
}

TEST(Client, HelloOkTakesAnnouncedHttpsAddressOnlyWhenEnrolled) {
    struct Case {
        const char* name;
        bool quick;
        const char* current;
        const char* announced;
        const char* want;  // nullptr: no change
    };
    const Case cases[] = {
        {"same with slash", false, "https://support.example", "https://support.example/", nullptr},
        {"current has slash", false, "https://support.example/", "https://support.example", nullptr},
        {"http", false, "https://support.example", "http://other.example", nullptr},
        {"quick", true, "https://support.example", "https://other.example", nullptr},
        {"none", false, "https://support.example", "", nullptr},
        {"new", false, "https://support.example", "https://other.example//", "https://other.example"},
    };
    for (const Case& c : cases) {
        Harness h(c.quick);
        h.client.Server = c.current;
        std::vector<std::string> changes;
        h.client.OnServerChange = [&](const std::string& s) { changes.push_back(s); };
        h.start();
        auto conn = h.connect();
        conn->push(format("{\"type\":\"hello-ok\",\"device\":\"dev-1\",\"name\":\"Kasse 3\",\"server\":%q,"
                          "\"join\":\"x\"}",
                          c.announced));
        h.sync(*conn, "sync");
        EXPECT_EQ(h.ui->statuses(), (std::vector<std::string>{connected, "sync"})) << c.name;
        EXPECT_TRUE(h.logged("Angemeldet als dev-1 (Kasse 3)")) << c.name;

        // The open connection stays; the next attempt dials the address in force.
        auto next = h.dialer.expectConnection();
        conn->closeFromServer();
        ASSERT_TRUE(h.ui->waitForStatus(noConnection, waitLimit)) << c.name;
        ASSERT_TRUE(h.clock.waitForTimers(1, waitLimit));
        h.clock.advance(2s);
        ASSERT_TRUE(next->waitForWritten(1));
        const std::string want = c.want ? c.want : c.current;
        EXPECT_EQ(h.dialer.servers().back(), want) << c.name;
        if (c.want) {
            EXPECT_EQ(changes, std::vector<std::string>{c.want}) << c.name;
            EXPECT_TRUE(h.logged(format("Neue Server-Adresse: %s -> %s", c.current, c.want))) << c.name;
        } else {
            EXPECT_TRUE(changes.empty()) << c.name;
        }
        h.cancel();
        EXPECT_EQ(h.client.Server, want) << c.name;
    }
}

TEST(Client, MalformedAndUnknownMessagesAreSkipped) {
    Harness h(true);
    h.start();
    auto conn = h.connect();
    for (const char* bad : {"kein JSON", "[1,2]", "{\"type\":5}", "{\"type\":\"error\",\"error\":7}",
                            "{\"type\":\"quick-code\",\"expires\":\"bald\"}", "{\"type\":\"neu\"}", ""}) {
        conn->push(bad);
    }
    h.sync(*conn, "sync");
    EXPECT_FALSE(conn->closed());
    EXPECT_TRUE(h.ui->codes().empty());
    EXPECT_EQ(h.ui->statuses(), std::vector<std::string>{"sync"});
}

TEST(Client, CancellationEndsRunInEveryState) {
    struct Case {
        const char* name;
        std::function<void(Harness&)> reach;
    };
    const Case cases[] = {
        {"dialling", [](Harness& h) { ASSERT_TRUE(h.dialer.waitForDials(1)); }},
        {"connected", [](Harness& h) { h.connect(); }},
        {"waiting", [](Harness& h) {
             h.dialer.expectFailure("Verbindung verweigert");
             ASSERT_TRUE(h.ui->waitForStatus(noConnection, waitLimit));
             ASSERT_TRUE(h.clock.waitForTimers(1, waitLimit));
         }},
    };
    for (const Case& c : cases) {
        Harness h(false);
        h.start();
        c.reach(h);
        Error err = h.cancel();
        EXPECT_TRUE(is(err, ErrCanceled)) << c.name << ": " << err.message();
        EXPECT_EQ(h.dialer.servers().size(), 1u) << c.name;
    }
}

TEST(Client, CancellationClosesTheConnectionAtOnce) {
    Harness h(true);
    h.start();
    auto conn = h.connect();
    h.ctx.cancel();
    EXPECT_TRUE(conn->waitClosed());
    EXPECT_TRUE(is(h.ended(), ErrCanceled));
    Msg late;
    late.Type = "session-end";
    h.client.send(late);
    EXPECT_EQ(conn->written().size(), 1u);
}

TEST(Client, SignallingReachesOnlyKnownSessions) {
    Harness h(true);
    auto ok = std::make_shared<FakeSession>("s1", "Tom");
    auto broken = std::make_shared<FakeSession>("s2", "Eva");
    broken->failWith = "kaputt";
    h.client.registerSession(ok);
    h.client.registerSession(broken);
    h.start();
    auto conn = h.connect();

    const char* const messages[] = {
        R"({"type":"ice","session":"s1","candidate":{"candidate":"candidate:1 1 udp 1 127.0.0.1 5000 typ host","sdpMid":"0"}})",
        R"({"type":"offer","session":"s1","sdp":{"type":"offer","sdp":"v=0"}})",
        R"({"type":"ice","session":"s2","candidate":{"candidate":"candidate:2"}})",
        R"({"type":"offer","session":"s2","sdp":{"type":"offer","sdp":"v=0"}})",
        R"({"type":"ice","session":"nope","candidate":{}})",
        R"({"type":"offer","session":"nope","sdp":{}})",
        R"({"type":"session-end","session":"nope"})",
        R"({"type":"session-end","session":"s1"})",
        R"({"type":"session-end","session":"s2","error":"Techniker weg"})",
    };
    for (const char* m : messages) conn->push(m);
    h.sync(*conn, "sync");

    EXPECT_EQ(ok->candidates, std::vector<std::string>{
                                  R"({"candidate":"candidate:1 1 udp 1 127.0.0.1 5000 typ host","sdpMid":"0"})"});
    EXPECT_EQ(ok->offers, std::vector<std::string>{R"({"type":"offer","sdp":"v=0"})"});
    EXPECT_EQ(ok->closes, std::vector<std::string>{"Sitzung beendet"});
    EXPECT_EQ(broken->closes, (std::vector<std::string>{"WebRTC-Fehler", "Techniker weg"}));
    EXPECT_TRUE(h.logged("ICE: kaputt"));
    EXPECT_TRUE(h.logged("Offer: kaputt"));
    EXPECT_EQ(h.log.messages(), (std::vector<std::string>{"ICE: kaputt", "Offer: kaputt", "Server: sync"}));
    EXPECT_EQ(conn->written().size(), 1u);
}

TEST(ClientRegistry, LooksUpCountsAndNamesSessions) {
    Client client;
    EXPECT_EQ(client.sessionCount(), 0u);
    EXPECT_TRUE(client.techs().empty());
    const std::pair<const char*, const char*> entries[] = {
        {"s1", "Tom"}, {"s2", "anna"}, {"s3", "Tom"}, {"s4", "Ärger"}, {"s5", "Zoe"}};
    for (const auto& [id, tech] : entries) client.registerSession(std::make_shared<FakeSession>(id, tech));

    EXPECT_EQ(client.sessionCount(), 5u);
    EXPECT_EQ(client.techs(), (std::vector<std::string>{"Tom", "Zoe", "anna", "Ärger"}));
    ASSERT_NE(client.sessionByID("s2"), nullptr);
    EXPECT_EQ(client.sessionByID("s2")->tech(), "anna");
    EXPECT_EQ(client.sessionByID("s9"), nullptr);
    EXPECT_EQ(client.unregisterSession("s2"), 4u);
    EXPECT_EQ(client.unregisterSession("s2"), 4u);
    EXPECT_EQ(client.sessionByID("s2"), nullptr);
}

TEST(ClientRegistry, SessionsChangedTellsTheUIAndEverySessionAndOffersEndingAll) {
    Client client;
    auto ui = std::make_shared<RecordingUI>();
    client.UI = ui;
    client.sessionsChanged();
    ASSERT_EQ(ui->sessionLists().size(), 1u);
    EXPECT_TRUE(ui->sessionLists()[0].empty());

    std::vector<std::shared_ptr<FakeSession>> sessions = {std::make_shared<FakeSession>("s1", "Tom"),
                                                          std::make_shared<FakeSession>("s2", "Tom"),
                                                          std::make_shared<FakeSession>("s3", "Anna")};
    for (const auto& s : sessions) client.registerSession(s);
    client.sessionsChanged();
    const std::vector<std::string> want = {"Anna", "Tom"};
    EXPECT_EQ(ui->sessionLists().back(), want);
    for (const auto& s : sessions) EXPECT_EQ(s->peers, std::vector<std::vector<std::string>>{want}) << s->id();

    // The customer's button ends every session, from any thread.
    std::thread([endAll = ui->lastEndAll()] { endAll(); }).join();
    for (const auto& s : sessions) EXPECT_EQ(s->closes, std::vector<std::string>{"Vom Kunden beendet"}) << s->id();
}
TEST(ClientRegistry, RebootOnlyOnEnrolledDevicesAndFailureIsLogged) {
    for (bool quick : {false, true}) {
        Harness h(quick);
        std::mutex mu;
        std::vector<std::pair<Duration, std::string>> reboots;
        h.client.rebootSystem = [&](Duration delay, const std::string& comment) -> Status {
            std::lock_guard lock(mu);
            reboots.emplace_back(delay, comment);
            return fail("exit status 1: Zugriff verweigert");
        };
        h.start();
        auto conn = h.connect();
        conn->push(R"({"type":"reboot","tech":"Tom"})");
        h.sync(*conn, "sync");
        h.client.waitForTasks();

        std::lock_guard lock(mu);
        if (quick) {
            EXPECT_TRUE(reboots.empty());
            EXPECT_TRUE(h.ui->notices().empty());
            continue;
        }
        ASSERT_EQ(reboots.size(), 1u);
        EXPECT_EQ(reboots[0].first, 10s);
        EXPECT_EQ(reboots[0].second, "Neustart durch Tom (Fernwartung)");
        EXPECT_EQ(h.ui->notices(), std::vector<std::string>{
                                       "Tom startet Ihren Computer in wenigen Sekunden neu (Fernwartung).\n\n"
                                       "Bitte speichern Sie offene Dokumente."});
        EXPECT_TRUE(h.logged("Neustart angefordert von Tom"));
        EXPECT_TRUE(h.logged("Neustart fehlgeschlagen: exit status 1: Zugriff verweigert"));
    }
}

}  // namespace
}  // namespace orlo
