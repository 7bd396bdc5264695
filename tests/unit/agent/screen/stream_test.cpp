// The screen stream loop on the synthetic desktop, with fake channels and a
// fake clock: pacing, acknowledgements, the send queue, monitor changes, the
// secure desktop, capture errors and the ways the loop ends the session.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "unit/agent/session/session_rig.hpp"

namespace orlo {
namespace {

using namespace std::chrono_literals;
using test::SessionRig;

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
    SessionRig rig;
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
    EXPECT_EQ(rig.session->seq.load(), 1u);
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
        SessionRig rig;
        rig.session->fps.store(fps);
        rig.startStream();
        rig.settle();
        const auto captures = rig.desk->captureCount();
        rig.clock.advance(interval - 1ns);
        EXPECT_EQ(rig.clock.pendingTimers(), 1u);
        EXPECT_EQ(rig.desk->captureCount(), captures);
        rig.clock.advance(1ns);
        rig.settle();
        EXPECT_EQ(rig.desk->captureCount(), captures + 1);
    }
}

TEST(StreamLoop, ThreeUnacknowledgedFramesHoldTheLoopUntilAnAck) {
    SessionRig rig;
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

    rig.sendControl(R"({"t":"ack","seq":1})");
    rig.step(10ms);
    rig.settle();
    auto frames = framesOf(*rig.screen);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[3].seq, 4u);
}

TEST(StreamLoop, ALongSendQueueHoldsTheLoop) {
    SessionRig rig;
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
    SessionRig rig(two);
    ASSERT_TRUE(rig.session->loadMonitors(1));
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
    SessionRig rig;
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
    EXPECT_EQ(rig.control->texts().front().substr(0, 10), R"({"msg":"Si)");
    auto frames = framesOf(*rig.screen);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].tiles, wholeFrame);
}

TEST(StreamLoop, CaptureErrorsAreLoggedOncePerDistinctText) {
    LogCapture log;
    SessionRig rig;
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

TEST(StreamLoop, AQualityChangeSendsTheNextFrameWhole) {
    SessionRig rig;
    rig.startStream();
    rig.settle();
    rig.sendControl(R"({"t":"quality","v":40})");
    rig.step(intervalAt(15));
    rig.settle();
    auto frames = framesOf(*rig.screen);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].tiles, wholeFrame);
    EXPECT_EQ(rig.session->quality.load(), 40);
}

TEST(StreamLoop, EndsTheSessionWhenTheScreenChannelClosesOrASendFails) {
    {
        SessionRig rig;
        rig.screen->setState("closed");
        rig.startStream();
        EXPECT_EQ(rig.waitCloseReasons(), std::vector<std::string>{"Bildkanal geschlossen"});
    }
    {
        SessionRig rig;
        rig.screen->failSends(Error("kaputt"));
        rig.startStream();
        EXPECT_EQ(rig.waitCloseReasons(), std::vector<std::string>{"Senden fehlgeschlagen"});
        EXPECT_TRUE(rig.screen->sent().empty());
    }
}

}  // namespace
}  // namespace orlo
