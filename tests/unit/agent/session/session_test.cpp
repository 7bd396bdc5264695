// Sessions over real WebRTC against an in-process console. Run inside a
// network namespace that holds only lo (unshare --net); the tests set
// ORLO_RTC_LOOPBACK=1 themselves.
#include "agent/session/session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "agent/link/client.hpp"
#include "agent/desktop/synthetic_desktop.hpp"
#include "base/fake_clock.hpp"
#include "base/format.hpp"
#include "base/log.hpp"
#include "rtc/peer_connection.hpp"
#include "support/eventually.hpp"
#include "support/fake_ws.hpp"
#include "support/recording_ui.hpp"
#include "support/scoped_env.hpp"
#include "support/test_console.hpp"

namespace orlo {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::TestConsole;
using json = nlohmann::json;

constexpr std::chrono::milliseconds limit = 15s;

const DeviceInfo info{"PC-7", "FIRMA\\anna", "Windows 11", "abc1234-5"};

const std::vector<Monitor> twoMonitors = {{0, "M1", 0, 0, 1920, 1080, true}, {1, "M2", 1920, 0, 1280, 1024, false}};

class SessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { loopback = std::make_unique<test::ScopedEnv>("ORLO_RTC_LOOPBACK", "1"); }
    static void TearDownTestSuite() { loopback.reset(); }
    static inline std::unique_ptr<test::ScopedEnv> loopback;
};

// One session and the console it talks to; the session's signalling goes
// straight to the console and is recorded.
struct Link {
    std::shared_ptr<SyntheticDesktop> desk = std::make_shared<SyntheticDesktop>(twoMonitors);
    TestConsole console;
    std::mutex mu;
    std::vector<Msg> signalled;
    std::vector<std::string> closes;
    std::atomic<int> starts{0};
    std::shared_ptr<Session> session;

    explicit Link(const std::vector<std::string>& labels = test::ConsoleLabels, std::string id = "sess-0001")
        : console(labels) {
        auto made = NewSession(std::move(id), "Tom", {}, desk, info, true, [this](const Msg& msg) {
            {
                std::lock_guard lock(mu);
                signalled.push_back(msg);
            }
            console.receive(msg);
        });
        EXPECT_TRUE(made) << made.error().message();
        if (!made) return;
        session = *made;
        session->setOnClose([this](const std::string& reason) {
            std::lock_guard lock(mu);
            closes.push_back(reason);
        });
        session->setOnStart([this] { ++starts; });
    }
    ~Link() {
        if (!session) return;
        session->Close("Testende");
        EXPECT_TRUE(session->waitFinished(limit));
        console.close();
        std::weak_ptr<Session> gone = session;
        session.reset();
        // The closer lets go of its reference as its thread ends.
        EXPECT_TRUE(eventually([&] { return gone.expired(); }));
    }

    void negotiate() {
        auto offer = console.offer();
        ASSERT_TRUE(offer) << offer.error().message();
        auto handled = session->HandleOffer(*offer);
        ASSERT_TRUE(handled) << handled.error().message();
        console.sendCandidatesTo([s = std::weak_ptr<Session>(session)](const std::string& c) {
            auto alive = s.lock();
            if (!alive) return;
            auto added = alive->AddICE(c);
            EXPECT_TRUE(added || is(added.error(), rtc::ErrClosed)) << added.error().message();
        });
    }
    std::vector<Msg> messages() {
        std::lock_guard lock(mu);
        return signalled;
    }
    std::vector<std::string> closed() {
        std::lock_guard lock(mu);
        return closes;
    }
};

struct OpenOrder {
    const char* name;
    std::vector<std::string> offered;  // in the offer
    std::vector<std::string> later;    // opened one by one once the previous is open at the agent
};

class SessionStartTest : public SessionTest, public ::testing::WithParamInterface<OpenOrder> {};

TEST_P(SessionStartTest, StartsOnceWhenScreenAndControlAreOpen) {
    Link link(GetParam().offered);
    ASSERT_TRUE(link.session);
    const auto begin = std::chrono::steady_clock::now();
    link.negotiate();
    if (!GetParam().later.empty()) {
        // The channel offered first is open (the agent has acknowledged it),
        // and nothing started.
        ASSERT_TRUE(link.console.waitOpen(GetParam().offered.front(), limit));
        EXPECT_EQ(link.starts.load(), 0);
    }
    for (const std::string& label : GetParam().later) ASSERT_TRUE(link.console.openChannel(label));
    ASSERT_TRUE(eventually([&] { return link.starts.load() > 0; }));
    const auto setUp = std::chrono::steady_clock::now() - begin;
    std::printf("Aufbau (Angebot bis beide Kanäle offen): %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(setUp).count()));

    // Everything sent before the marker has arrived when the marker has.
    link.session->sendPeers({"Zoe", "Ärger"});
    const std::string peers = R"({"t":"peers","techs":["Zoe","Ärger"]})";
    const std::string hello =
        R"({"fps":15,"hostname":"PC-7","monitor":0,"monitors":[)"
        R"({"index":0,"name":"M1","x":0,"y":0,"w":1920,"h":1080,"primary":true},)"
        R"({"index":1,"name":"M2","x":1920,"y":0,"w":1280,"h":1024,"primary":false}],)"
        R"("os":"Windows 11","quality":70,"quick":true,"t":"hello","user":"FIRMA\\anna","version":"abc1234-5"})";
    ASSERT_TRUE(eventually([&] {
        auto r = link.console.messages("control");
        return !r.empty() && r.back().data == peers;
    }));
    auto received = link.console.messages("control");
    for (const auto& m : received) EXPECT_TRUE(m.isText);
    const auto hellos = std::count_if(received.begin(), received.end(), [&](const auto& m) { return m.data == hello; });
    EXPECT_EQ(received.size(), static_cast<std::size_t>(hellos) + 1) << received.front().data;
    // A channel the console opens on a running connection gets its handler
    // only after it exists, so the console may miss a hello sent at once.
    const auto& later = GetParam().later;
    if (std::find(later.begin(), later.end(), "control") == later.end()) {
        EXPECT_EQ(hellos, 1);
    } else {
        EXPECT_LE(hellos, 1);
    }
    EXPECT_TRUE(link.console.messages("screen").empty());
    EXPECT_TRUE(link.session->isStreaming());
    EXPECT_EQ(link.session->currentMonitor(), twoMonitors[0]);
    // The clipboard watch runs and pushes the customer's copies. It takes
    // the clipboard as it finds it when it starts, so the customer copies
    // until one arrives.
    const std::string clip = R"({"auto":true,"t":"clip","text":"vom Kunden"})";
    EXPECT_TRUE(eventually([&] {
        link.desk->simulateUserCopy("vom Kunden");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto r = link.console.messages("control");
        return !r.empty() && r.back().data == clip;
    }));

    // The answer and every candidate name the session; candidates carry the
    // media id of the answer.
    auto msgs = link.messages();
    ASSERT_FALSE(msgs.empty());
    EXPECT_EQ(msgs[0].Type, "answer");
    EXPECT_EQ(msgs[0].Session, "sess-0001");
    const json answer = json::parse(msgs[0].SDP);
    EXPECT_EQ(answer.at("type"), "answer");
    const std::string sdp = answer.at("sdp");
    const auto at = sdp.find("a=mid:");
    ASSERT_NE(at, std::string::npos);
    const std::string mid = sdp.substr(at + 6, sdp.find('\r', at) - at - 6);
    std::size_t candidates = 0;
    for (const Msg& m : msgs) {
        if (m.Type != "ice") continue;
        ++candidates;
        EXPECT_EQ(m.Session, "sess-0001");
        const json c = json::parse(m.Candidate);
        EXPECT_EQ(c.at("sdpMid"), mid);
        EXPECT_TRUE(c.at("candidate").get<std::string>().starts_with("candidate:"));
    }
    EXPECT_GT(candidates, 0u);
    EXPECT_FALSE(link.console.signallingError()) << link.console.signallingError()->message();

    link.session->Close("Techniker hat die Sitzung beendet");
    link.session->Close("Verbindung geschlossen");
    ASSERT_TRUE(link.session->waitFinished(limit));
    EXPECT_TRUE(link.session->Done().fired());
    EXPECT_EQ(link.closed(), std::vector<std::string>{"Techniker hat die Sitzung beendet"});
    EXPECT_EQ(link.starts.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, SessionStartTest,
    ::testing::Values(OpenOrder{"AllInTheOffer", test::ConsoleLabels, {}},
                      OpenOrder{"ScreenFirst", {"screen"}, {"control", "input", "file", "share"}},
                      OpenOrder{"ControlFirst", {"control", "input"}, {"screen", "file", "share"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionTest, ChannelsOfOtherLabelsAreAcceptedAndIgnored) {
    Link link({"chat", "screen", "share", "control"});
    ASSERT_TRUE(link.session);
    link.negotiate();
    ASSERT_TRUE(link.console.waitOpen("chat", limit));
    ASSERT_TRUE(link.console.channel("chat")->sendText("hallo"));
    // Text on "share" and anything while nobody shares is dropped.
    ASSERT_TRUE(link.console.waitOpen("share", limit));
    ASSERT_TRUE(link.console.channel("share")->sendText("{}"));
    ASSERT_TRUE(link.console.waitMessages("control", 1, limit));
    EXPECT_EQ(link.console.channel("chat")->readyState(), "open");
    EXPECT_TRUE(link.console.messages("chat").empty());
    EXPECT_TRUE(link.closed().empty());
}

TEST_F(SessionTest, CloseFromInsideAWebRTCHandler) {
    Link link;
    ASSERT_TRUE(link.session);
    std::atomic<std::thread::id> closedOn{};
    // OnStart runs in the on-open handler of the second channel.
    link.session->setOnStart([&] {
        closedOn = std::this_thread::get_id();
        link.session->Close("Abbruch");
    });
    link.negotiate();
    ASSERT_TRUE(link.session->waitFinished(limit));
    EXPECT_NE(closedOn.load(), std::thread::id{});
    EXPECT_NE(closedOn.load(), std::this_thread::get_id());
    EXPECT_EQ(link.closed(), std::vector<std::string>{"Abbruch"});
    // The peer connection is closed.
    auto added = link.session->AddICE(R"({"candidate":"candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host",)"
                                      R"("sdpMid":"0","sdpMLineIndex":0})");
    ASSERT_FALSE(added);
    EXPECT_TRUE(is(added.error(), rtc::ErrClosed)) << added.error().message();
}

// The end handling closes the desktop and writes to the server; a WebRTC
// thread that closes the session must not wait for it.
TEST_F(SessionTest, CloseOnAWebRTCThreadDoesNotWaitForTheEndHandling) {
    Link link;
    ASSERT_TRUE(link.session);
    OnceSignal release, closeReturned;
    link.session->setOnClose([&](const std::string&) { release.wait(); });
    link.session->setOnStart([&] {
        link.session->Close("Abbruch");
        closeReturned.fire();
    });
    link.negotiate();
    const bool returned = closeReturned.waitFor(limit);
    release.fire();
    EXPECT_TRUE(returned);
    EXPECT_TRUE(link.session->waitFinished(limit));
}

TEST_F(SessionTest, ConnectionStatesAreLoggedAndEndTheSessionWhenLost) {
    struct Case {
        const char* id;
        const char* state;
        const char* line;
        std::vector<std::string> closes;
    };
    const Case cases[] = {
        {"abcdef123", "connected", "Sitzung abcdef: Verbindung connected", {}},
        {"ab1", "disconnected", "Sitzung ab1: Verbindung disconnected", {}},
        {"abcdef", "failed", "Sitzung abcdef: Verbindung failed", {"Verbindung fehlgeschlagen"}},
        {"Übergröße", "closed", "Sitzung Übergr: Verbindung closed", {"Verbindung geschlossen"}},
    };
    for (const Case& c : cases) {
        LogCapture log;
        Link link(test::ConsoleLabels, c.id);
        ASSERT_TRUE(link.session);
        link.session->onConnectionState(c.state);
        EXPECT_EQ(log.messages(), std::vector<std::string>{c.line});
        // The end handling runs on the closer.
        if (!c.closes.empty()) ASSERT_TRUE(link.session->waitFinished(limit));
        EXPECT_EQ(link.closed(), c.closes) << c.state;
        EXPECT_EQ(link.session->Done().fired(), !c.closes.empty()) << c.state;
    }
}

TEST_F(SessionTest, BadOffersAndCandidatesAreRefusedAndNothingIsSent) {
    Link link;
    ASSERT_TRUE(link.session);
    for (const char* offer : {"", "{not json", R"({"type":"offer","sdp":"v=x"})", R"({"type":"offer"})"}) {
        EXPECT_FALSE(link.session->HandleOffer(offer)) << offer;
    }
    for (const char* candidate : {"]", R"({"candidate":"candidate:kaputt","sdpMid":"0","sdpMLineIndex":0})"}) {
        EXPECT_FALSE(link.session->AddICE(candidate)) << candidate;
    }
    EXPECT_TRUE(link.messages().empty());
    // Ending the session is the caller's decision.
    EXPECT_FALSE(link.session->Done().fired());
    EXPECT_TRUE(link.closed().empty());
}

TEST_F(SessionTest, IceServersAreUsedAsGiven) {
    struct Case {
        const char* name;
        std::vector<ICEServer> servers;
        bool ok;
    };
    const Case cases[] = {
        {"none", {}, true},
        {"stun", {{{"stun:stun.example:3478"}, "", ""}}, true},
        {"turn with password", {{{"turn:turn.example:3478?transport=udp"}, "tom", "geheim"}}, true},
        {"turn without password", {{{"turn:turn.example:3478"}, "", ""}}, false},
        {"not an ICE URL", {{{"http://example"}, "", ""}}, false},
    };
    for (const Case& c : cases) {
        auto s = NewSession("s1", "Tom", c.servers, std::make_shared<SyntheticDesktop>(), info, false, [](const Msg&) {});
        EXPECT_EQ(s.has_value(), c.ok) << c.name << ": " << (s ? "" : s.error().message());
    }
}

TEST_F(SessionTest, MonitorsThatCannotBeReadAreNullInTheHello) {
    LogCapture log;
    Link link;
    ASSERT_TRUE(link.session);
    link.desk->setMonitors({});
    link.negotiate();
    ASSERT_TRUE(link.console.waitMessages("control", 1, limit));
    const json hello = json::parse(link.console.messages("control")[0].data);
    EXPECT_TRUE(hello.at("monitors").is_null());
    EXPECT_EQ(hello.at("monitor"), 0);
    EXPECT_TRUE(log.contains("Monitore: kein Monitor gefunden"));
}

// ---- through the client ----------------------------------------------------

struct ClientLink {
    LogCapture log;
    FakeClock clock;
    test::FakeDialer dialer{clock};
    std::shared_ptr<test::RecordingUI> ui = std::make_shared<test::RecordingUI>();
    Context ctx = Context::background().withCancel();
    std::mutex mu;
    std::vector<std::shared_ptr<SyntheticDesktop>> desks;
    Client client;
    std::thread runner;
    std::shared_ptr<test::FakeWsConnection> conn;
    std::vector<std::shared_ptr<Session>> sessions;

    ClientLink() {
        client.Server = "https://support.example";
        client.Quick = true;
        client.Info = info;
        client.UI = ui;
        client.clock = &clock;
        client.dialer = dialer.func();
        client.NewDesktop = [this]() -> Result<std::shared_ptr<Desktop>> {
            std::lock_guard lock(mu);
            return desks.emplace_back(std::make_shared<SyntheticDesktop>());
        };
        conn = dialer.expectConnection();
        runner = std::thread([this] { (void)client.Run(ctx); });
        EXPECT_TRUE(conn->waitForWritten(1));
    }
    ~ClientLink() {
        client.endAll("Vom Kunden beendet");
        // Closing sessions may still signal through the client.
        for (const auto& s : sessions) EXPECT_TRUE(s->waitFinished(limit)) << s->ID;
        ctx.cancel();
        runner.join();
    }
    // Keeps the admitted session `id` for the end of the test.
    void track(const std::string& id) {
        auto s = std::dynamic_pointer_cast<Session>(client.sessionByID(id));
        ASSERT_TRUE(s) << id;
        sessions.push_back(s);
    }
    // The messages written after the first `from`, decoded.
    std::vector<Msg> written(std::size_t from) {
        std::vector<Msg> out;
        auto lines = conn->written();
        for (std::size_t i = from; i < lines.size(); ++i) {
            if (auto m = decodeMsg(lines[i])) out.push_back(*m);
        }
        return out;
    }
};

TEST_F(SessionTest, ClientRunsASessionFromRequestToEnd) {
    ClientLink c;
    TestConsole console;
    c.conn->push(R"({"type":"session-request","session":"s1","tech":"Eva","consent":false,"ice":[]})");
    ASSERT_TRUE(c.conn->waitForWritten(2));
    EXPECT_EQ(c.conn->written()[1], "{\"type\":\"session-accept\",\"session\":\"s1\"}\n");
    c.track("s1");

    auto offer = console.offer();
    ASSERT_TRUE(offer);
    c.conn->push(format(R"({"type":"offer","session":"s1","sdp":%s})", *offer));
    console.sendCandidatesTo([&](const std::string& cand) {
        c.conn->push(format(R"({"type":"ice","session":"s1","candidate":%s})", cand));
    });
    // Relay what the agent writes to the console until the hello arrives.
    std::size_t relayed = 2;
    ASSERT_TRUE(eventually([&] {
        auto msgs = c.written(relayed);
        relayed += msgs.size();
        for (const Msg& m : msgs) {
            EXPECT_EQ(m.Session, "s1");
            console.receive(m);
        }
        return console.messages("control").size() >= 2;
    }));
    // The start told everyone: the UI, and the console through "peers".
    EXPECT_EQ(console.messages("control")[1].data, R"({"t":"peers","techs":["Eva"]})");
    EXPECT_EQ(c.ui->sessionLists().back(), std::vector<std::string>{"Eva"});

    const std::size_t before = c.conn->written().size();
    c.conn->push(R"({"type":"session-end","session":"s1","error":"Techniker weg"})");
    ASSERT_TRUE(c.ui->waitForNotices(1, limit));
    EXPECT_EQ(c.ui->notices()[0], "Die Fernwartung durch Eva wurde beendet.\n\nGrund: Techniker weg");
    ASSERT_TRUE(c.conn->waitForWritten(before + 2));
    EXPECT_EQ(c.conn->written()[before], "{\"type\":\"session-end\",\"session\":\"s1\"}\n");
    EXPECT_EQ(c.conn->written()[before + 1], "{\"type\":\"hello-quick\"}\n");
    EXPECT_FALSE(c.desks[0]->Monitors());
}

TEST_F(SessionTest, ClientEndsASessionWhoseOfferCannotBeApplied) {
    ClientLink c;
    c.conn->push(R"({"type":"session-request","session":"s1","tech":"Eva","ice":[]})");
    ASSERT_TRUE(c.conn->waitForWritten(2));
    c.track("s1");
    c.conn->push(R"({"type":"offer","session":"s1","sdp":{"type":"offer","sdp":"v=kaputt"}})");
    ASSERT_TRUE(c.ui->waitForNotices(1, limit));
    EXPECT_EQ(c.ui->notices()[0], "Die Fernwartung durch Eva wurde beendet.\n\nGrund: WebRTC-Fehler");
    ASSERT_TRUE(c.conn->waitForWritten(4));
    // No answer: the end of the session and a fresh code only.
    auto msgs = c.written(1);
    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_EQ(msgs[0].Type, "session-accept");
    EXPECT_EQ(msgs[1].Type, "session-end");
    EXPECT_EQ(msgs[2].Type, "hello-quick");
    bool offerLogged = false;
    for (const auto& line : c.log.messages()) offerLogged |= line.starts_with("Offer: ");
    EXPECT_TRUE(offerLogged);
    EXPECT_FALSE(c.desks[0]->Monitors());
}

TEST_F(SessionTest, ClientRefusesARequestWhosePeerConnectionCannotBeMade) {
    ClientLink c;
    c.conn->push(R"({"type":"session-request","session":"s1","tech":"Eva","ice":[{"urls":["turn:t.example"]}]})");
    ASSERT_TRUE(c.conn->waitForWritten(2));
    auto reply = decodeMsg(c.conn->written()[1]);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Type, "session-reject");
    EXPECT_TRUE(reply->Error.starts_with("WebRTC-Fehler: ")) << reply->Error;
    EXPECT_GT(reply->Error.size(), std::string("WebRTC-Fehler: ").size());
    c.client.waitForTasks();
    ASSERT_EQ(c.desks.size(), 1u);
    EXPECT_FALSE(c.desks[0]->Monitors());
    EXPECT_EQ(c.client.sessionCount(), 0u);
}

}  // namespace
}  // namespace orlo
