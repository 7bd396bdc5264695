// Two peer connections in one process, talking over loopback. Run inside a
// network namespace that holds only lo (unshare --net); the tests set
// ORLO_RTC_LOOPBACK=1 themselves.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rtc/peer_connection.hpp"
#include "support/eventually.hpp"
#include "support/scoped_env.hpp"

namespace orlo::rtc {
namespace {

using namespace std::chrono_literals;
using orlo::test::eventually;

const std::vector<std::string> SessionLabels = {"screen", "control", "input", "file", "share"};

std::shared_ptr<PeerConnection> newPeer() {
    auto pc = PeerConnection::create({});
    EXPECT_TRUE(pc) << pc.error().message();
    return pc ? *pc : nullptr;
}

// Forwards candidates to a peer, holding them back until that peer has its
// remote description.
class CandidateRelay {
public:
    void add(const std::string& json) {
        std::unique_lock lock(mu_);
        if (!target_) {
            pending_.push_back(json);
            return;
        }
        auto* target = target_;
        lock.unlock();
        forward(*target, json);
    }
    void ready(PeerConnection* target) {
        std::vector<std::string> pending;
        {
            std::lock_guard lock(mu_);
            target_ = target;
            pending.swap(pending_);
        }
        for (auto& json : pending) forward(*target, json);
    }

private:
    // A peer that a test has closed already refuses late candidates.
    static void forward(PeerConnection& target, const std::string& json) {
        Status st = target.addIceCandidate(json);
        EXPECT_TRUE(st || is(st.error(), ErrClosed)) << json << ": " << st.error().message();
    }

    std::mutex mu_;
    PeerConnection* target_ = nullptr;
    std::vector<std::string> pending_;
};

// The console's side (offerer) and the agent's side (answerer).
struct Pair {
    std::shared_ptr<PeerConnection> offerer = newPeer();
    std::shared_ptr<PeerConnection> answerer = newPeer();
    CandidateRelay toAnswerer, toOfferer;
    std::mutex mu;
    std::vector<std::string> answererCandidates;
    std::atomic<bool> answererGathered{false};
    std::atomic<bool> offererConnected{false}, answererConnected{false};

    Pair() {
        offerer->onLocalCandidate([this](const std::string& c) { toAnswerer.add(c); });
        answerer->onLocalCandidate([this](const std::string& c) {
            {
                std::lock_guard lock(mu);
                answererCandidates.push_back(c);
            }
            toOfferer.add(c);
        });
        answerer->onGatheringDone([this] { answererGathered = true; });
        offerer->onConnectionState([this](const std::string& s) {
            noteState("offerer", s);
            offererConnected = s == "connected";
        });
        answerer->onConnectionState([this](const std::string& s) {
            noteState("answerer", s);
            answererConnected = s == "connected";
        });
    }
    ~Pair() {
        offerer->close();
        answerer->close();
    }

    // The session's order of steps on the answering side.
    void negotiate() {
        auto offer = offerer->createOffer();
        ASSERT_TRUE(offer) << offer.error().message();
        ASSERT_TRUE(offerer->setLocalDescription(*offer));
        ASSERT_TRUE(answerer->setRemoteDescription(*offer));
        toAnswerer.ready(answerer.get());
        auto answer = answerer->createAnswer();
        ASSERT_TRUE(answer) << answer.error().message();
        ASSERT_TRUE(answerer->setLocalDescription(*answer));
        auto local = answerer->localDescription();
        ASSERT_TRUE(local && local->has_value());
        ASSERT_TRUE(offerer->setRemoteDescription(**local));
        toOfferer.ready(offerer.get());
    }

    void connect() {
        negotiate();
        ASSERT_TRUE(eventually([&] { return offererConnected && answererConnected; })) << "states: " << statesSeen();
    }

    // The connection states both sides reported, in order.
    void noteState(const char* side, const std::string& state) {
        std::lock_guard lock(mu);
        states += std::string(side) + "=" + state + " ";
    }
    std::string statesSeen() {
        std::lock_guard lock(mu);
        return states;
    }
    std::string states;
};

// What the answering side saw on one channel.
struct Received {
    std::shared_ptr<DataChannel> channel;
    std::atomic<bool> opened{false};
    std::atomic<bool> messageBeforeOpen{false};
    std::mutex mu;
    std::vector<std::pair<std::string, bool>> messages;
    std::atomic<std::size_t> count{0}, bytes{0};
};

class RtcTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { loopback = std::make_unique<orlo::test::ScopedEnv>("ORLO_RTC_LOOPBACK", "1"); }
    static void TearDownTestSuite() { loopback.reset(); }
    static inline std::unique_ptr<orlo::test::ScopedEnv> loopback;
};

// Accepts the offerer's channels on the answering side, keyed by label.
void acceptChannels(PeerConnection& pc, std::map<std::string, std::shared_ptr<Received>>& out, std::mutex& mu) {
    pc.onDataChannel([&out, &mu](std::shared_ptr<DataChannel> dc) {
        auto r = std::make_shared<Received>();
        r->channel = dc;
        Received* raw = r.get();
        dc->onOpen([raw] { raw->opened = true; });
        dc->onMessage([raw](std::span<const std::uint8_t> data, bool isText) {
            if (!raw->opened) raw->messageBeforeOpen = true;
            std::lock_guard lock(raw->mu);
            raw->messages.emplace_back(std::string(data.begin(), data.end()), isText);
            raw->bytes += data.size();
            ++raw->count;
        });
        std::lock_guard lock(mu);
        out[dc->label()] = r;
    });
}

TEST_F(RtcTest, AnswererReceivesTheSessionChannelsAndTheirMessagesInOrder) {
    Pair p;
    std::mutex mu;
    std::map<std::string, std::shared_ptr<Received>> received;
    acceptChannels(*p.answerer, received, mu);

    std::map<std::string, std::shared_ptr<DataChannel>> sent;
    for (const auto& label : SessionLabels) {
        auto dc = p.offerer->createDataChannel(label);
        ASSERT_TRUE(dc) << dc.error().message();
        EXPECT_EQ((*dc)->label(), label);
        sent[label] = *dc;
    }
    std::atomic<int> offererOpen{0};
    for (auto& [label, dc] : sent) dc->onOpen([&] { ++offererOpen; });

    p.connect();
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mu);
        if (received.size() != SessionLabels.size()) return false;
        for (auto& [label, r] : received)
            if (!r->opened) return false;
        return true;
    }));
    ASSERT_TRUE(eventually([&] { return offererOpen == static_cast<int>(SessionLabels.size()); }));
    for (const auto& label : SessionLabels) {
        ASSERT_TRUE(received.count(label)) << label;
        EXPECT_EQ(received[label]->channel->readyState(), "open");
        EXPECT_EQ(sent[label]->readyState(), "open");
    }

    // Every seventh message goes as text: the flag must survive the trip.
    constexpr int N = 1000;
    auto& input = *sent["input"];
    for (int i = 0; i < N; ++i) {
        std::string body = "m" + std::to_string(i);
        auto st = i % 7 == 0 ? input.sendText(body)
                             : input.sendBinary({reinterpret_cast<const std::uint8_t*>(body.data()), body.size()});
        ASSERT_TRUE(st) << st.error().message();
    }
    Received& in = *received["input"];
    ASSERT_TRUE(eventually([&] { return in.count == N; }));
    std::lock_guard lock(in.mu);
    for (int i = 0; i < N; ++i) {
        EXPECT_EQ(in.messages[i].first, "m" + std::to_string(i));
        EXPECT_EQ(in.messages[i].second, i % 7 == 0) << i;
    }
    for (auto& [label, r] : received) EXPECT_FALSE(r->messageBeforeOpen) << label;
}

TEST_F(RtcTest, CandidatesCarryTheMidOfTheLocalDescription) {
    Pair p;
    auto dc = p.offerer->createDataChannel("control");
    ASSERT_TRUE(dc);
    p.connect();
    ASSERT_TRUE(eventually([&] { return p.answererGathered.load(); }));

    auto local = p.answerer->localDescription();
    ASSERT_TRUE(local && local->has_value());
    const std::string& sdp = **local;
    auto at = sdp.find("a=mid:");
    ASSERT_NE(at, std::string::npos);
    // The SDP is still escaped inside the JSON text: the line ends at "\r".
    std::string mid = sdp.substr(at + 6, sdp.find('\\', at) - at - 6);
    ASSERT_FALSE(mid.empty());

    std::lock_guard lock(p.mu);
    ASSERT_FALSE(p.answererCandidates.empty());
    for (const auto& c : p.answererCandidates) {
        EXPECT_NE(c.find("\"candidate\":\"candidate:"), std::string::npos) << c;
        EXPECT_NE(c.find("\"sdpMid\":\"" + mid + "\""), std::string::npos) << c;
        EXPECT_NE(c.find("\"sdpMLineIndex\":0"), std::string::npos) << c;
        EXPECT_NE(c.find("\"usernameFragment\":null"), std::string::npos) << c;
        EXPECT_NE(c.find("127.0.0.1"), std::string::npos) << c;
    }
}

TEST_F(RtcTest, LargeSendsQueueUntilTheNetworkTakesThem) {
    Pair p;
    std::mutex mu;
    std::map<std::string, std::shared_ptr<Received>> offererSide;
    auto screen = p.offerer->createDataChannel("screen");
    ASSERT_TRUE(screen);
    auto r = std::make_shared<Received>();
    (*screen)->onMessage([raw = r.get()](std::span<const std::uint8_t> data, bool) { raw->bytes += data.size(); });

    std::shared_ptr<DataChannel> agentScreen;
    std::atomic<bool> open{false};
    p.answerer->onDataChannel([&](std::shared_ptr<DataChannel> dc) {
        std::lock_guard lock(mu);
        agentScreen = dc;
        dc->onOpen([&] { open = true; });
    });
    p.connect();
    ASSERT_TRUE(eventually([&] { return open.load(); }));

    // The agent streams screen chunks: about 4 MiB at once. Pion receives
    // messages of at most 65535 bytes (a larger one ends the channel).
    std::vector<std::uint8_t> chunk(60 * 1024, 0xab);
    constexpr std::size_t Chunks = 64;
    std::uint64_t peak = 0;
    for (std::size_t i = 0; i < Chunks; ++i) {
        ASSERT_TRUE(agentScreen->sendBinary(chunk));
        peak = std::max(peak, agentScreen->bufferedAmount());
    }
    EXPECT_GT(peak, chunk.size());
    ASSERT_TRUE(eventually([&] { return r->bytes == Chunks * chunk.size(); })) << r->bytes;
    EXPECT_TRUE(eventually([&] { return agentScreen->bufferedAmount() == 0; }));
}

// The console's "screen" and "control" channels and the agent's ends of
// them, all open. `setUp` installs the console ends' handlers before the
// connection is made.
struct ScreenAndControl {
    std::map<std::string, std::shared_ptr<DataChannel>> console, agent;
    std::mutex mu;
    std::atomic<int> opened{0};

    testing::AssertionResult open(Pair& p, const std::function<void(const char* label, DataChannel&)>& setUp) {
        for (const char* label : {"screen", "control"}) {
            auto dc = p.offerer->createDataChannel(label);
            if (!dc) return testing::AssertionFailure() << "createDataChannel " << label;
            setUp(label, **dc);
            console[label] = *dc;
        }
        p.answerer->onDataChannel([this](std::shared_ptr<DataChannel> dc) {
            std::lock_guard lock(mu);
            agent[dc->label()] = dc;
            dc->onOpen([this] { ++opened; });
        });
        p.connect();
        if (!eventually([&] { return opened.load() == 2; })) return testing::AssertionFailure() << "not both open";
        return testing::AssertionSuccess();
    }
};

// Messages beyond the send window wait in order, text and binary alike, and
// count as buffered; another channel's message does not wait behind them.
TEST_F(RtcTest, QueuedSendsKeepTheirOrderAndLetOtherChannelsThrough) {
    Pair p;
    std::mutex mu;
    std::vector<std::pair<std::string, std::string>> arrived;  // label, message in arrival order
    ScreenAndControl c;
    ASSERT_TRUE(c.open(p, [&](const char* label, DataChannel& dc) {
        dc.onMessage([&mu, &arrived, label](std::span<const std::uint8_t> data, bool isText) {
            std::lock_guard lock(mu);
            arrived.emplace_back(label, (isText ? "T" : "B") + std::string(data.begin(), data.begin() + 4));
        });
    }));
    auto& agentSide = c.agent;

    constexpr int Count = 64;
    std::vector<std::string> want;
    std::uint64_t sent = 0;
    for (int i = 0; i < Count; ++i) {
        std::string msg = std::to_string(1000 + i) + std::string(16384, 'x');
        const bool text = i % 8 == 3;
        if (text) {
            ASSERT_TRUE(agentSide["screen"]->sendText(msg));
        } else {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(msg.data());
            ASSERT_TRUE(agentSide["screen"]->sendBinary(std::span(bytes, msg.size())));
        }
        want.push_back((text ? "T" : "B") + msg.substr(0, 4));
        sent += msg.size();
    }
    // Far more than any window on loopback is still waiting.
    EXPECT_GT(agentSide["screen"]->bufferedAmount(), sent / 2);
    ASSERT_TRUE(agentSide["control"]->sendText("ack!"));

    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mu);
        return arrived.size() == Count + 1;
    }));
    std::vector<std::string> screen;
    std::size_t controlAt = 0;
    for (std::size_t i = 0; i < arrived.size(); ++i) {
        if (arrived[i].first == "screen") screen.push_back(arrived[i].second);
        if (arrived[i].first == "control") controlAt = i;
    }
    EXPECT_EQ(screen, want);
    EXPECT_LT(controlAt, static_cast<std::size_t>(Count / 2)) << "control came after most of the screen";
    EXPECT_TRUE(eventually([&] { return agentSide["screen"]->bufferedAmount() == 0; }));
}

// The console closes a channel while much of it is unacknowledged or
// queued: the other channels keep sending.
TEST_F(RtcTest, AChannelClosedWithDataOutstandingDoesNotHoldBackTheOthers) {
    Pair p;
    std::atomic<int> controlMessages{0};
    ScreenAndControl c;
    ASSERT_TRUE(c.open(p, [&](std::string_view label, DataChannel& dc) {
        if (label == "control") dc.onMessage([&](std::span<const std::uint8_t>, bool) { ++controlMessages; });
    }));
    auto& consoleSide = c.console;
    auto& agentSide = c.agent;

    const std::vector<std::uint8_t> chunk(16384, 0x5a);
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(agentSide["screen"]->sendBinary(chunk));
    consoleSide["screen"]->close();
    ASSERT_TRUE(eventually([&] { return agentSide["screen"]->readyState() != "open"; }));

    for (int i = 0; i < 8; ++i) ASSERT_TRUE(agentSide["control"]->sendBinary(chunk));
    EXPECT_TRUE(eventually([&] { return controlMessages.load() == 8; }, 5s)) << controlMessages.load();
}

TEST_F(RtcTest, NoHandlerRunsAfterCloseReturns) {
    Pair p;
    auto dc = p.offerer->createDataChannel("input");
    ASSERT_TRUE(dc);
    std::atomic<bool> inHandler{false};
    std::atomic<int> messages{0};
    std::atomic<bool> open{false};
    std::shared_ptr<DataChannel> agentInput;
    p.answerer->onDataChannel([&](std::shared_ptr<DataChannel> ch) {
        agentInput = ch;
        ch->onOpen([&] { open = true; });
        ch->onMessage([&](std::span<const std::uint8_t>, bool) {
            inHandler = true;
            std::this_thread::sleep_for(1ms);  // widen the window for close to race in
            ++messages;
            inHandler = false;
        });
    });
    p.connect();
    ASSERT_TRUE(eventually([&] { return open.load(); }));

    // Stopped and joined also when an assertion below ends the test early.
    std::jthread sender([&](std::stop_token stop) {
        const std::uint8_t byte = 1;
        while (!stop.stop_requested()) {
            (void)(*dc)->sendBinary({&byte, 1});
            std::this_thread::sleep_for(100us);
        }
    });
    ASSERT_TRUE(eventually([&] { return messages > 20; }));
    p.answerer->close();
    EXPECT_FALSE(inHandler.load());
    const int atClose = messages;
    // The offerer keeps sending for a while; nothing may reach the handler.
    std::this_thread::sleep_for(200ms);
    sender.request_stop();
    sender.join();
    EXPECT_EQ(messages.load(), atClose);
    EXPECT_EQ(agentInput->readyState(), "closed");
    EXPECT_TRUE(is(agentInput->sendText("x").error(), ErrClosed));
}

// The session closes its connection from its own handlers (a failed state,
// a message); that must neither deadlock nor run handlers afterwards.
struct CloseInside {
    const char* name;
    bool onState;  // else on the first message
};

class RtcCloseInsideTest : public RtcTest, public ::testing::WithParamInterface<CloseInside> {};

TEST_P(RtcCloseInsideTest, CloseFromInsideAHandlerReturns) {
    Pair p;
    auto dc = p.offerer->createDataChannel("control");
    ASSERT_TRUE(dc);
    std::atomic<bool> closedInside{false};
    std::atomic<int> afterClose{0};
    auto* answerer = p.answerer.get();
    auto closeHere = [&] {
        if (closedInside) {
            ++afterClose;
            return;
        }
        answerer->close();
        closedInside = true;
    };
    if (GetParam().onState) {
        answerer->onConnectionState([&](const std::string& s) {
            if (s == "connected") closeHere();
        });
    }
    std::atomic<bool> open{false};
    answerer->onDataChannel([&](std::shared_ptr<DataChannel> ch) {
        ch->onOpen([&] { open = true; });
        ch->onMessage([&](std::span<const std::uint8_t>, bool) { closeHere(); });
    });
    p.negotiate();
    if (!GetParam().onState) {
        ASSERT_TRUE(eventually([&] { return open && (*dc)->readyState() == "open"; }));
        // The first message closes the answerer, which may fail later sends.
        ASSERT_TRUE((*dc)->sendText("x"));
        for (int i = 0; i < 50; ++i) (void)(*dc)->sendText("x");
    }
    ASSERT_TRUE(eventually([&] { return closedInside.load(); }));
    answerer->close();  // from outside: waits for what still runs
    EXPECT_EQ(afterClose.load(), 0);
    EXPECT_TRUE(is(answerer->createAnswer().error(), ErrClosed));
}

INSTANTIATE_TEST_SUITE_P(Handlers, RtcCloseInsideTest,
                         ::testing::Values(CloseInside{"ConnectionState", true}, CloseInside{"Message", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RtcTest, BadInputIsRefusedWithAnError) {
    auto pc = newPeer();
    ASSERT_TRUE(pc);
    struct Case {
        const char* name;
        std::function<Status()> call;
    } cases[] = {
        {"offer not JSON", [&] { return pc->setRemoteDescription("{not json"); }},
        {"offer without SDP", [&] { return pc->setRemoteDescription(R"({"type":"offer","sdp":"v=x"})"); }},
        {"candidate before offer",
         [&] {
             return pc->addIceCandidate(
                 R"({"candidate":"candidate:1 1 udp 1 127.0.0.1 5000 typ host","sdpMid":"0","sdpMLineIndex":0})");
         }},
        {"candidate not JSON", [&] { return pc->addIceCandidate("]"); }},
    };
    for (auto& c : cases) {
        Status st = c.call();
        EXPECT_FALSE(st) << c.name;
        if (!st) {
            EXPECT_FALSE(is(st.error(), ErrClosed)) << c.name;
        }
    }
    EXPECT_FALSE(pc->createAnswer()) << "answer without an offer";
    auto none = pc->localDescription();
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());

    pc->close();
    pc->close();
    EXPECT_TRUE(is(pc->setRemoteDescription("{}").error(), ErrClosed));
    EXPECT_TRUE(is(pc->createDataChannel("x").error(), ErrClosed));
}

}  // namespace
}  // namespace orlo::rtc
