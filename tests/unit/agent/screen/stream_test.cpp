// The screen stream loop on the synthetic desktop, with fake channels and a
// fake clock: pacing, acknowledgements, the send queue, monitor changes, the
// secure desktop, capture errors and the ways the loop ends the session.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/screen/stream.hpp"
#include "base/log.hpp"
#include "support/channel_rig.hpp"

namespace orlo {
namespace {

using namespace std::chrono_literals;

// The stream with a stand-in "screen" channel; the loop runs on the rig's
// thread.
struct StreamRig : test::ChannelRig {
    std::shared_ptr<test::FakeChannel> screen = std::make_shared<test::FakeChannel>("screen");

    explicit StreamRig(std::vector<Monitor> monitors = oneMonitor()) : ChannelRig(std::move(monitors)) {
        stream.attach(screen);
    }

    void startStream() {
        startTask([this] { stream.streamLoop(); });
    }
};

std::uint32_t be32(const std::string& b, std::size_t at) {
    return (std::uint32_t(std::uint8_t(b[at])) << 24) | (std::uint32_t(std::uint8_t(b[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(b[at + 2])) << 8) | std::uint32_t(std::uint8_t(b[at + 3]));
}
std::uint16_t be16(const std::string& b, std::size_t at) {
    return static_cast<std::uint16_t>((std::uint8_t(b[at]) << 8) | std::uint8_t(b[at + 1]));
}

// One frame as the console reassembles it.
struct ReceivedFrame {
    std::uint32_t seq = 0;
    int width = 0;
    int height = 0;
    std::vector<std::array<int, 4>> tiles;  // x, y, w, h
};

// The frames sent on "screen" so far, chunks joined in index order.
std::vector<ReceivedFrame> framesOf(const test::FakeChannel& screen) {
    std::vector<ReceivedFrame> frames;
    std::string data;
    for (const auto& chunk : screen.sent()) {
        EXPECT_FALSE(chunk.isText);
        const std::uint32_t seq = be32(chunk.data, 0);
        const std::uint16_t index = be16(chunk.data, 4);
        const std::uint16_t count = be16(chunk.data, 6);
        if (index == 0) data.clear();
        data += chunk.data.substr(8);
        if (index + 1 != count) continue;
        ReceivedFrame f;
        f.seq = seq;
        f.width = be16(data, 1);
        f.height = be16(data, 3);
        std::size_t at = 7;
        for (int i = 0; i < be16(data, 5); ++i) {
            f.tiles.push_back({be16(data, at), be16(data, at + 2), be16(data, at + 4), be16(data, at + 6)});
            at += 12 + be32(data, at + 8);
        }
        frames.push_back(f);
    }
    return frames;
}

// Whole 256 x 128 frame: two bands of one tile each.
const std::vector<std::array<int, 4>> wholeFrame = {{0, 0, 256, 64}, {0, 64, 256, 64}};

Duration intervalAt(int fps) { return std::chrono::nanoseconds(1'000'000'000 / fps); }

TEST(StreamLoop, SendsTheFirstFrameWholeAndNothingWhileTheScreenStaysTheSame) {
    StreamRig rig;
    rig.startStream();
    rig.settle();
    auto frames = framesOf(*rig.screen);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].seq, 1u);
    EXPECT_EQ(frames[0].width, 256);
    EXPECT_EQ(frames[0].height, 128);
    EXPECT_EQ(frames[0].tiles, wholeFrame);

    for (int i = 0; i < 5; ++i) rig.step(intervalAt(15));
    rig.settle();
    EXPECT_EQ(framesOf(*rig.screen).size(), 1u);
    EXPECT_EQ(rig.stream.framesSent(), 1u);
    EXPECT_GE(rig.desk->captureCount(), 6u);

    rig.desk->changeRegion(100, 70, 1, 1);
    rig.step(intervalAt(15));
    rig.settle();
    frames = framesOf(*rig.screen);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].seq, 2u);
    EXPECT_EQ(frames[1].tiles, (std::vector<std::array<int, 4>>{{64, 64, 64, 64}}));
}

TEST(StreamLoop, PacesCyclesToTheFrameRateInWholeNanoseconds) {
    // fps below 1 counts as 1.
    for (auto [fps, interval] : std::vector<std::pair<int, Duration>>{
             {1, 1s}, {0, 1s}, {15, 66'666'666ns}, {30, 33'333'333ns}}) {
        SCOPED_TRACE(fps);
        StreamRig rig;
        rig.stream.setFps(fps);
        rig.startStream();
        rig.settle();
        const auto captures = rig.desk->captureCount();
        rig.port.fakeClock.advance(interval - 1ns);
        EXPECT_EQ(rig.port.fakeClock.pendingTimers(), 1u);
        EXPECT_EQ(rig.desk->captureCount(), captures);
        rig.port.fakeClock.advance(1ns);
        rig.settle();
        EXPECT_EQ(rig.desk->captureCount(), captures + 1);
    }
}

TEST(StreamLoop, ThreeUnacknowledgedFramesHoldTheLoopUntilAnAck) {
    StreamRig rig;
    rig.startStream();
    for (int i = 0; i < 2; ++i) {
        rig.settle();
        rig.desk->advance();
        rig.step(intervalAt(15));
    }
    rig.settle();
    ASSERT_EQ(framesOf(*rig.screen).size(), 3u);

    // Held: no capture while frames 1 to 3 are unacknowledged.
    rig.desk->advance();
    const auto captures = rig.desk->captureCount();
    rig.step(intervalAt(15));
    for (int i = 0; i < 3; ++i) rig.step(10ms);
    rig.settle();
    EXPECT_EQ(rig.desk->captureCount(), captures);
    EXPECT_EQ(framesOf(*rig.screen).size(), 3u);

    // A number above the last frame sent is ignored; it would hold the loop
    // for good once the difference wraps.
    rig.stream.acknowledge(4294967295u);
    rig.step(10ms);
    rig.settle();
    EXPECT_EQ(rig.stream.acknowledged(), 0u);
    EXPECT_EQ(framesOf(*rig.screen).size(), 3u);

    rig.stream.acknowledge(1);
    rig.step(10ms);
    rig.settle();
    auto frames = framesOf(*rig.screen);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[3].seq, 4u);
    // An older number than the last one changes nothing.
    rig.stream.acknowledge(4);
    rig.stream.acknowledge(2);
    EXPECT_EQ(rig.stream.acknowledged(), 4u);
}

TEST(StreamLoop, ALongSendQueueHoldsTheLoop) {
    StreamRig rig;
    rig.screen->setBuffered(4194305);
    rig.startStream();
    for (int i = 0; i < 3; ++i) rig.step(10ms);
    rig.settle();
    EXPECT_EQ(rig.desk->captureCount(), 0u);

    rig.screen->setBuffered(4194304);
    rig.step(10ms);
    rig.settle();
    EXPECT_EQ(framesOf(*rig.screen).size(), 1u);
}

TEST(StreamLoop, AnUnpluggedMonitorFallsBackToTheFirstWithAHelloAndAWholeFrame) {
    const std::vector<Monitor> two = {{0, "SYNTH1", 0, 0, 256, 128, true}, {1, "SYNTH2", 256, 0, 128, 128, false}};
    StreamRig rig(two);
    ASSERT_TRUE(rig.stream.loadMonitors(1));
    rig.startStream();
    rig.settle();
    ASSERT_EQ(framesOf(*rig.screen).back().width, 128);

    rig.desk->setMonitors({two[0]});
    // 45 cycles of 1/15 s end just before 3 s have passed: no check yet.
    for (int i = 0; i < 45; ++i) rig.step(intervalAt(15));
    rig.settle();
    EXPECT_TRUE(rig.controlSentOf("hello").empty());
    rig.step(intervalAt(15));
    rig.settle();

    auto hellos = rig.controlSentOf("hello");
    ASSERT_EQ(hellos.size(), 1u);
    EXPECT_EQ(hellos[0]["monitor"], 0);
    EXPECT_EQ(hellos[0]["monitors"].size(), 1u);
    auto frames = framesOf(*rig.screen);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].width, 256);
    EXPECT_EQ(frames[1].tiles, wholeFrame);
}

TEST(StreamLoop, TheSecureDesktopIsReportedOnceOnEntryAndOnceOnExitWithAWholeFrame) {
    StreamRig rig;
    rig.startStream();
    rig.settle();
    rig.desk->setSecure(true);
    for (int i = 0; i < 20; ++i) rig.step(300ms);
    rig.settle();
    rig.desk->setSecure(false);
    rig.step(300ms);
    rig.settle();

    auto statuses = rig.controlSentOf("status");
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0], nlohmann::json::parse(
                               R"({"t":"status","secure":true,"msg":"Sicherer Desktop aktiv (UAC-Abfrage oder )"
                               R"(Sperrbildschirm). Im Quick-Modus nicht sichtbar – Kunde muss bestätigen."})"));
    EXPECT_EQ(statuses[1], nlohmann::json::parse(R"({"t":"status","secure":false})"));
    // Keys in ascending byte order.
    EXPECT_EQ(rig.port.control->texts().front().substr(0, 10), R"({"msg":"Si)");
    auto frames = framesOf(*rig.screen);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].tiles, wholeFrame);
}

TEST(StreamLoop, CaptureErrorsAreLoggedOncePerDistinctText) {
    LogCapture log;
    StreamRig rig;
    rig.startStream();
    rig.settle();
    const Error first("Bildschirm weg");
    rig.desk->failCapture(first);
    for (int i = 0; i < 3; ++i) rig.step(200ms);
    rig.desk->failCapture(Error("anderer Fehler"));
    for (int i = 0; i < 3; ++i) rig.step(200ms);
    rig.desk->failCapture(first);
    for (int i = 0; i < 3; ++i) rig.step(200ms);
    rig.settle();

    std::vector<std::string> lines;
    for (const auto& line : log.messages()) {
        if (line.starts_with("Aufnahme: ")) lines.push_back(line);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"Aufnahme: Bildschirm weg", "Aufnahme: anderer Fehler",
                                               "Aufnahme: Bildschirm weg"}));
}

// A tile wider than JPEG allows fails every time: the loop waits between
// tries and says so once.
TEST(StreamLoop, ALastingEncoderFailureIsLoggedOnceAndDoesNotSpin) {
    LogCapture log;
    StreamRig rig({{0, "SYNTH1", 0, 0, 70000, 1, true}});
    rig.startStream();
    for (int i = 0; i < 5; ++i) rig.step(200ms);
    rig.settle();
    std::size_t lines = 0;
    for (const auto& line : log.messages()) lines += line.starts_with("Encoder: ") ? 1 : 0;
    EXPECT_EQ(lines, 1u);
    EXPECT_TRUE(rig.screen->sent().empty());
}

TEST(StreamLoop, AQualityChangeSendsTheNextFrameWhole) {
    StreamRig rig;
    rig.startStream();
    rig.settle();
    rig.stream.setQuality(40);
    rig.step(intervalAt(15));
    rig.settle();
    auto frames = framesOf(*rig.screen);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].tiles, wholeFrame);
    EXPECT_EQ(rig.stream.quality(), 40);
}

TEST(StreamLoop, EndsTheSessionWhenTheScreenChannelClosesOrASendFails) {
    {
        StreamRig rig;
        rig.screen->setState("closed");
        rig.startStream();
        EXPECT_EQ(rig.port.waitCloseReasons(), std::vector<std::string>{"Bildkanal geschlossen"});
    }
    {
        StreamRig rig;
        rig.screen->failSends(Error("kaputt"));
        rig.startStream();
        EXPECT_EQ(rig.port.waitCloseReasons(), std::vector<std::string>{"Senden fehlgeschlagen"});
        EXPECT_TRUE(rig.screen->sent().empty());
    }
}

TEST(StreamMonitors, LoadMonitorsPicksTheShownMonitor) {
    struct Case {
        std::vector<Monitor> monitors;
        std::int64_t index;
        Monitor shown;
        std::int64_t monIndex;
    };
    const std::vector<Monitor> two = {{0, "M1", 0, 0, 1920, 1080, true}, {1, "M2", 1920, 0, 1280, 1024, false}};
    const std::vector<Monitor> one = {two[0]};
    const Case cases[] = {
        {one, -1, one[0], 0},
        {two, -1, AllMonitors(two), -1},
        {two, 1, two[1], 1},
        {two, 7, two[0], 0},
        {two, -2, two[0], 0},
    };
    for (const Case& c : cases) {
        auto desk = std::make_shared<SyntheticDesktop>(c.monitors);
        test::FakeSessionPort port(desk);
        ScreenStream stream(port);
        auto described = [&] {
            ControlFields hello;
            stream.describe(hello);
            return nlohmann::json::parse(hello.encode());
        };
        auto changed = stream.loadMonitors(c.index);
        ASSERT_TRUE(changed);
        EXPECT_TRUE(*changed);
        EXPECT_TRUE(stream.wholeFramePending());
        EXPECT_EQ(stream.currentMonitor(), c.shown) << c.index;
        EXPECT_EQ(described()["monitor"], c.monIndex) << c.index;
        stream.clearWholeFrame();

        // The same choice again changes nothing; a failing read keeps it.
        changed = stream.loadMonitors(c.index);
        ASSERT_TRUE(changed);
        EXPECT_FALSE(*changed);
        EXPECT_FALSE(stream.wholeFramePending());
        desk->setMonitors({});
        EXPECT_FALSE(stream.loadMonitors(0));
        EXPECT_EQ(stream.currentMonitor(), c.shown);
        EXPECT_EQ(described()["monitors"], nlohmann::json::parse(encodeMonitors(c.monitors)));
    }
}

}  // namespace
}  // namespace orlo
