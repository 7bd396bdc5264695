// Admission of session requests and the end of sessions, with sessions that
// stand in for WebRTC ones; session_test.cpp runs the real thing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "agent/link/client.hpp"
#include "agent/desktop/synthetic_desktop.hpp"
#include "base/fake_clock.hpp"
#include "base/format.hpp"
#include "base/log.hpp"
#include "support/eventually.hpp"
#include "support/fake_ws.hpp"
#include "support/recording_ui.hpp"

namespace orlo {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::FakeDialer;
using test::FakeWsConnection;
using test::RecordingUI;
using test::waitLimit;

const char* const bareHello = "{\"type\":\"hello-quick\"}\n";

std::string accept(const std::string& id) { return format("{\"type\":\"session-accept\",\"session\":%q}\n", id); }
std::string ended(const std::string& id) { return format("{\"type\":\"session-end\",\"session\":%q}\n", id); }
std::string reject(const std::string& id, const std::string& reason) {
    return format("{\"type\":\"session-reject\",\"session\":%q,\"error\":%q}\n", id, reason);
}

// A session as the registry sees it, closed and started by the test.
class FakeSession final : public AdmittedSession {
public:
    FakeSession(std::string id, std::string tech) : id_(std::move(id)), tech_(std::move(tech)) {}

    const std::string& id() const override { return id_; }
    const std::string& tech() const override { return tech_; }
    Status AddICE(const std::string&) override { return {}; }
    Status HandleOffer(const std::string&) override { return {}; }
    void Close(const std::string& reason) override {
        if (closeOnce_.exchange(true)) return;
        {
            std::lock_guard lock(mu_);
            closes_.push_back(reason);
        }
        done_.fire();
        if (onClose_) onClose_(reason);
    }
    void sendPeers(const std::vector<std::string>& techs) override {
        std::lock_guard lock(mu_);
        peers_.push_back(techs);
    }
    void setOnClose(std::function<void(const std::string&)> fn) override { onClose_ = std::move(fn); }
    void setOnStart(std::function<void()> fn) override { onStart_ = std::move(fn); }
    void setViewer(std::shared_ptr<ShareViewer> v) override { viewer_ = std::move(v); }
    bool isStreaming() const override { return streaming_; }
    const OnceSignal& Done() const override { return done_; }

    // Both channels are open: streaming begins.
    void start() {
        streaming_ = true;
        if (onStart_) onStart_();
    }
    std::vector<std::string> closes() const {
        std::lock_guard lock(mu_);
        return closes_;
    }
    std::vector<std::vector<std::string>> peers() const {
        std::lock_guard lock(mu_);
        return peers_;
    }
    std::shared_ptr<ShareViewer> viewer() const { return viewer_; }

private:
    std::string id_, tech_;
    std::function<void(const std::string&)> onClose_;
    std::function<void()> onStart_;
    std::shared_ptr<ShareViewer> viewer_;
    std::atomic<bool> streaming_{false};
    std::atomic<bool> closeOnce_{false};
    OnceSignal done_;
    mutable std::mutex mu_;
    std::vector<std::string> closes_;
    std::vector<std::vector<std::string>> peers_;
};

// A connected client on a fake clock whose desktops and sessions the test
// makes; both factories can be told to fail.
struct Harness {
    LogCapture log;
    FakeClock clock;
    FakeDialer dialer{clock};
    std::shared_ptr<RecordingUI> ui = std::make_shared<RecordingUI>();
    Context ctx = Context::background().withCancel();
    std::mutex mu;
    std::vector<std::shared_ptr<SyntheticDesktop>> desks;
    std::vector<std::shared_ptr<FakeSession>> made;
    std::optional<std::string> desktopFailure, sessionFailure;
    Client client;
    std::thread runner;
    std::shared_ptr<FakeWsConnection> conn;

    explicit Harness(bool quick) {
        client.Server = "https://support.example";
        client.Quick = quick;
        client.Info = DeviceInfo{"PC-7", "FIRMA\\anna", "Windows 11", "abc1234-5"};
        client.UI = ui;
        client.clock = &clock;
        client.dialer = dialer.func();
        client.NewDesktop = [this]() -> Result<std::shared_ptr<Desktop>> {
            std::lock_guard lock(mu);
            if (desktopFailure) return fail(*desktopFailure);
            return desks.emplace_back(std::make_shared<SyntheticDesktop>());
        };
        client.sessionFactory = [this](const Msg& request,
                                       std::shared_ptr<Desktop>) -> Result<std::shared_ptr<AdmittedSession>> {
            std::lock_guard lock(mu);
            if (sessionFailure) return fail(*sessionFailure);
            return made.emplace_back(std::make_shared<FakeSession>(request.Session, request.Tech));
        };
        conn = dialer.expectConnection();
        runner = std::thread([this] { (void)client.Run(ctx); });
        EXPECT_TRUE(conn->waitForWritten(1));
    }
    ~Harness() {
        ctx.cancel();
        runner.join();
    }

    void request(const std::string& id, const std::string& tech, bool consent) {
        conn->push(format("{\"type\":\"session-request\",\"session\":%q,\"tech\":%q,\"consent\":%s,\"ice\":[]}", id,
                          tech, consent ? "true" : "false"));
    }
    // Admits a session without consent and waits for its acceptance.
    std::shared_ptr<FakeSession> admit(const std::string& id, const std::string& tech) {
        const std::size_t before = conn->written().size();
        request(id, tech, false);
        EXPECT_TRUE(conn->waitForWritten(before + 1));
        EXPECT_EQ(conn->written().back(), accept(id));
        std::lock_guard lock(mu);
        return made.back();
    }
    std::size_t count(const std::string& line) const {
        auto w = conn->written();
        return static_cast<std::size_t>(std::count(w.begin(), w.end(), line));
    }
    bool logged(const std::string& line) const {
        auto m = log.messages();
        return std::find(m.begin(), m.end(), line) != m.end();
    }
    // Waits until the read loop has handled everything pushed so far.
    void sync() {
        conn->push(R"({"type":"error","error":"sync"})");
        ASSERT_TRUE(ui->waitForStatus("sync", waitLimit));
    }
};

TEST(Registry, AdmittedSessionIsAnnouncedToEveryone) {
    for (bool consent : {false, true}) {
        Harness h(true);
        h.ui->setConsentAnswer(true);
        h.request("s1", "Eva", consent);
        ASSERT_TRUE(h.conn->waitForWritten(2));
        EXPECT_EQ(h.conn->written()[1], accept("s1"));
        ASSERT_TRUE(eventually([&] { return h.logged("Sitzung mit Eva gestartet"); }));
        EXPECT_EQ(h.ui->sessionLists(), std::vector<std::vector<std::string>>{{"Eva"}});
        EXPECT_EQ(h.client.sessionCount(), 1u);
        auto s = h.made.at(0);
        EXPECT_EQ(s->viewer(), h.ui);
        EXPECT_EQ(s->peers(), (std::vector<std::vector<std::string>>{{"Eva"}}));
        if (consent) {
            ASSERT_EQ(h.ui->consents().size(), 1u);
            EXPECT_EQ(h.ui->consents()[0].tech, "Eva");
            EXPECT_EQ(h.ui->consents()[0].limit, 60s);
            EXPECT_EQ(h.ui->statuses(), std::vector<std::string>{"Eva möchte sich verbinden …"});
        } else {
            EXPECT_TRUE(h.ui->consents().empty());
            EXPECT_TRUE(h.ui->statuses().empty());
        }
        // The start of streaming tells everyone again.
        s->start();
        EXPECT_EQ(h.ui->sessionLists().size(), 2u);
        EXPECT_EQ(s->peers().size(), 2u);
    }
}

// One session's share must neither paint into nor close another's viewer.
TEST(Registry, EachSessionGetsAViewerOfItsOwnWhereTheUIMakesThem) {
    Harness h(true);
    h.ui->sessionViewers = [] { return std::make_shared<RecordingUI>(); };
    auto first = h.admit("s1", "Eva");
    auto second = h.admit("s2", "Tom");
    ASSERT_TRUE(first->viewer());
    ASSERT_TRUE(second->viewer());
    EXPECT_NE(first->viewer(), second->viewer());
    EXPECT_NE(first->viewer(), h.ui);
}

TEST(Registry, RefusalsSayWhyAndLeaveNothingBehind) {
    struct Case {
        const char* name;
        int running;
        bool consent;
        std::optional<std::string> desktopFailure, sessionFailure;
        std::string reason;
        std::vector<std::string> statuses;
        std::size_t consents;
        std::size_t desktopsClosed;
    };
    const std::string asking = "Eva möchte sich verbinden …";
    const Case cases[] = {
        {"limit", 4, true, {}, {}, "Zu viele gleichzeitige Sitzungen.", {}, 0, 0},
        {"consent refused", 0, true, {}, {}, "Der Kunde hat die Verbindung abgelehnt.",
         {asking, "Verbindung abgelehnt."}, 1, 0},
        {"consent refused beside a session", 1, true, {}, {}, "Der Kunde hat die Verbindung abgelehnt.", {asking}, 1,
         0},
        {"no desktop", 0, false, "kein Zugriff auf den Bildschirm", {},
         "Bildschirm nicht verfügbar: kein Zugriff auf den Bildschirm", {}, 0, 0},
        {"no session", 0, false, {}, "Peer-Verbindung anlegen: ungültige URL",
         "WebRTC-Fehler: Peer-Verbindung anlegen: ungültige URL", {}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(true);
        h.ui->setConsentAnswer(false);
        h.desktopFailure = c.desktopFailure;
        h.sessionFailure = c.sessionFailure;
        for (int i = 0; i < c.running; ++i) {
            h.client.registerSession(std::make_shared<FakeSession>(format("r%d", i), "Tom"));
        }
        h.request("s9", "Eva", c.consent);
        ASSERT_TRUE(h.conn->waitForWritten(2));
        h.client.waitForTasks();
        EXPECT_EQ(h.conn->written(), (std::vector<std::string>{h.conn->written()[0], reject("s9", c.reason)}));
        EXPECT_EQ(h.ui->statuses(), c.statuses);
        EXPECT_EQ(h.ui->consents().size(), c.consents);
        EXPECT_EQ(h.client.sessionCount(), static_cast<std::size_t>(c.running));
        EXPECT_TRUE(h.ui->sessionLists().empty());
        std::size_t closed = 0;
        for (const auto& d : h.desks) closed += d->Monitors() ? 0 : 1;
        EXPECT_EQ(closed, c.desktopsClosed);
        EXPECT_EQ(h.desks.size(), c.desktopsClosed);
    }
}

// Requests waiting for consent hold their places: six at once ask four
// questions and admit four sessions at most.
TEST(Registry, RequestsArrivingTogetherStayWithinTheLimit) {
    Harness h(true);
    h.ui->holdConsents(true);
    for (int i = 1; i <= 6; ++i) h.request(format("s%d", i), "Eva", true);
    ASSERT_TRUE(h.conn->waitForWritten(3));
    ASSERT_TRUE(eventually([&] { return h.ui->consents().size() == 4; }));
    EXPECT_EQ(h.count(reject("s5", "Zu viele gleichzeitige Sitzungen.")), 1u);
    EXPECT_EQ(h.count(reject("s6", "Zu viele gleichzeitige Sitzungen.")), 1u);

    h.ui->setConsentAnswer(true);
    h.ui->holdConsents(false);
    ASSERT_TRUE(h.conn->waitForWritten(7));
    ASSERT_TRUE(eventually([&] { return h.client.sessionCount() == 4; }));
    EXPECT_EQ(h.ui->consents().size(), 4u);
    for (const char* id : {"s1", "s2", "s3", "s4"}) EXPECT_EQ(h.count(accept(id)), 1u) << id;

    // A place comes free when a session ends, and a refused consent gives
    // its place back.
    h.made.at(0)->Close("Techniker hat die Sitzung beendet");
    ASSERT_TRUE(h.conn->waitForWritten(8));
    h.ui->setConsentAnswer(false);
    h.request("s7", "Tom", true);
    ASSERT_TRUE(h.conn->waitForWritten(9));
    EXPECT_EQ(h.conn->written().back(), reject("s7", "Der Kunde hat die Verbindung abgelehnt."));
    h.ui->setConsentAnswer(true);
    h.request("s8", "Tom", true);
    ASSERT_TRUE(h.conn->waitForWritten(10));
    EXPECT_EQ(h.conn->written().back(), accept("s8"));
}

// The second request under a running session's id must not take the
// session's place in the table, out of reach of every end.
TEST(Registry, RepeatedSessionIDLeavesTheRunningSessionInPlace) {
    Harness h(true);
    auto first = h.admit("s1", "Eva");
    h.request("s1", "Mallory", false);
    h.sync();
    EXPECT_EQ(h.count(accept("s1")), 1u);
    EXPECT_EQ(h.made.size(), 1u);
    EXPECT_TRUE(h.logged("Sitzungsanfrage \"s1\" doppelt: ignoriert"));
    EXPECT_EQ(h.client.techs(), std::vector<std::string>{"Eva"});

    ASSERT_TRUE(h.ui->waitForSessionLists(1, waitLimit));
    std::thread([endAll = h.ui->lastEndAll()] { endAll(); }).join();
    EXPECT_EQ(first->closes(), std::vector<std::string>{"Vom Kunden beendet"});
    EXPECT_EQ(h.client.sessionCount(), 0u);
}

TEST(Registry, StartWatchdogClosesOnlyASessionThatNeverStreams) {
    Harness h(false);
    // The read deadline of the connection is one timer; each watchdog adds one.
    const std::size_t before = h.clock.pendingTimers();
    auto stuck = h.admit("s1", "Eva");
    auto late = h.admit("s2", "Tom");
    ASSERT_TRUE(h.clock.waitForTimers(before + 2, waitLimit));

    h.clock.advance(44s);
    late->start();
    h.clock.advance(1s);
    ASSERT_TRUE(h.conn->waitForWritten(4));
    h.client.waitForTasks();

    EXPECT_EQ(stuck->closes(), std::vector<std::string>{"Verbindungsaufbau fehlgeschlagen (Firewall?)"});
    EXPECT_TRUE(late->closes().empty());
    EXPECT_EQ(h.conn->written().back(), ended("s1"));
    EXPECT_EQ(h.ui->notices(), std::vector<std::string>{
                                   "Die Fernwartung durch Eva wurde beendet.\n\nGrund: Verbindungsaufbau "
                                   "fehlgeschlagen (Firewall?)\n\nWeiterhin verbunden: Tom"});
    EXPECT_TRUE(h.logged("Sitzung mit Eva beendet: Verbindungsaufbau fehlgeschlagen (Firewall?)"));
    EXPECT_EQ(h.client.techs(), std::vector<std::string>{"Tom"});
    EXPECT_EQ(h.count(bareHello), 0u);
}

TEST(Registry, CustomerEndsAllSessionsWithoutNotices) {
    Harness h(true);
    std::vector<std::shared_ptr<FakeSession>> sessions = {h.admit("s1", "Tom"), h.admit("s2", "Anna"),
                                                          h.admit("s3", "Tom")};
    // The same technician twice shows once.
    EXPECT_EQ(h.ui->sessionLists().back(), (std::vector<std::string>{"Anna", "Tom"}));
    EXPECT_EQ(sessions[0]->peers().back(), (std::vector<std::string>{"Anna", "Tom"}));

    std::thread([endAll = h.ui->lastEndAll()] { endAll(); }).join();

    for (const auto& s : sessions) EXPECT_EQ(s->closes(), std::vector<std::string>{"Vom Kunden beendet"}) << s->id();
    EXPECT_TRUE(h.ui->notices().empty());
    for (const char* id : {"s1", "s2", "s3"}) EXPECT_EQ(h.count(ended(id)), 1u) << id;
    EXPECT_EQ(h.count(bareHello), 1u);
    EXPECT_EQ(h.conn->written().back(), bareHello);
    EXPECT_TRUE(h.ui->sessionLists().back().empty());
    EXPECT_EQ(h.client.sessionCount(), 0u);
    for (const auto& d : h.desks) EXPECT_FALSE(d->Monitors()) << "desktop left open";
}

TEST(Registry, EndOfASessionTellsTheCustomerWhyAndWhoStays) {
    struct Case {
        const char* name;
        bool quick;
        std::vector<std::string> techs;  // the first session is ended
        std::optional<std::string> closeWith;  // none: the server ends it
        std::string notice;
        std::string logged;
        bool helloQuick;
    };
    const Case cases[] = {
        {"technician ends, another stays", true, {"Tom", "Anna"}, "Techniker hat die Sitzung beendet",
         "Tom hat die Fernwartung beendet.\n\nWeiterhin verbunden: Anna",
         "Sitzung mit Tom beendet: Techniker hat die Sitzung beendet", false},
        {"server ends the last one", true, {"Tom"}, std::nullopt,
         "Die Fernwartung durch Tom wurde beendet.\n\nGrund: Sitzung beendet", "Sitzung mit Tom beendet: Sitzung beendet",
         true},
        {"same technician stays", true, {"Tom", "Tom"}, "Verbindung fehlgeschlagen",
         "Die Fernwartung durch Tom wurde beendet.\n\nGrund: Verbindung fehlgeschlagen\n\nWeiterhin verbunden: Tom",
         "Sitzung mit Tom beendet: Verbindung fehlgeschlagen", false},
        {"enrolled, last one", false, {"Tom"}, "Verbindung geschlossen",
         "Die Fernwartung durch Tom wurde beendet.\n\nGrund: Verbindung geschlossen",
         "Sitzung mit Tom beendet: Verbindung geschlossen", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(c.quick);
        std::vector<std::shared_ptr<FakeSession>> sessions;
        for (std::size_t i = 0; i < c.techs.size(); ++i) sessions.push_back(h.admit(format("s%d", i), c.techs[i]));
        const std::size_t written = h.conn->written().size();
        if (c.closeWith) {
            sessions[0]->Close(*c.closeWith);
        } else {
            h.conn->push(R"({"type":"session-end","session":"s0"})");
            h.sync();
        }
        ASSERT_GT(h.conn->written().size(), written);
        EXPECT_EQ(h.ui->notices(), std::vector<std::string>{c.notice});
        EXPECT_TRUE(h.logged(c.logged));
        EXPECT_EQ(h.count(ended("s0")), 1u);
        EXPECT_EQ(h.count(bareHello), c.helloQuick ? 1u : 0u);
        EXPECT_EQ(h.client.sessionByID("s0"), nullptr);
        EXPECT_FALSE(h.desks[0]->Monitors()) << "desktop left open";
        if (sessions.size() > 1) {
            EXPECT_TRUE(h.desks[1]->Monitors());
            EXPECT_EQ(sessions[1]->peers().back(), std::vector<std::string>{c.techs[1]});
        }
    }
}

}  // namespace
}  // namespace orlo
