// The control and input channels of a session and the clipboard watch, on
// the synthetic desktop with fake channels and a fake clock.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/format.hpp"
#include "base/log.hpp"
#include "unit/agent/session/control_rig.hpp"

namespace orlo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::ControlRig;

InputEvent keyUp(const char* code) { return InputEvent{"ku", 0, 0, 0, 0, 0, code}; }

std::vector<InputEvent> eventsOf(const SyntheticDesktop& desk) {
    std::vector<InputEvent> out;
    for (const auto& rec : desk.inputs()) out.push_back(rec.Event);
    return out;
}

const std::vector<InputEvent> modifierReleases = {keyUp("ControlLeft"), keyUp("ControlRight"), keyUp("ShiftLeft"),
                                                  keyUp("ShiftRight"),  keyUp("AltLeft"),      keyUp("AltRight"),
                                                  keyUp("MetaLeft")};

json status(const std::string& msg) { return json{{"t", "status"}, {"msg", msg}}; }

TEST(Control, FrameRateQualityAndAcksAreClampedAndStored) {
    struct Case {
        const char* message;
        std::int32_t fps, quality;
        std::uint32_t acked;
        bool reset;
    };
    // The session starts at fps 15, quality 70, no frame sent or acknowledged.
    const Case cases[] = {
        {R"({"t":"fps","v":0})", 1, 70, 0, false},
        {R"({"t":"fps","v":120})", 30, 70, 0, false},
        {R"({"t":"fps","v":20})", 20, 70, 0, false},
        {R"({"t":"quality","v":5})", 15, 10, 0, true},
        {R"({"t":"quality","v":100})", 15, 95, 0, true},
        {R"({"t":"refresh"})", 15, 70, 0, true},
        // Above the last frame sent: it would hold the stream for good.
        {R"({"t":"ack","seq":1})", 15, 70, 0, false},
        {R"({"t":"ack","seq":4294967295})", 15, 70, 0, false},
        // Unreadable messages change nothing.
        {R"({"t":"ack","seq":-1})", 15, 70, 0, false},
        {R"({"t":"fps","v":2.5})", 15, 70, 0, false},
        {R"({"t":"fps","v":"20"})", 15, 70, 0, false},
        {R"(["fps",20])", 15, 70, 0, false},
        {R"(not json)", 15, 70, 0, false},
        {R"({"t":"zoom","v":3})", 15, 70, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ControlRig rig;
        rig.sendControl(c.message);
        EXPECT_EQ(rig.stream.fps(), c.fps);
        EXPECT_EQ(rig.stream.quality(), c.quality);
        EXPECT_EQ(rig.stream.acknowledged(), c.acked);
        EXPECT_EQ(rig.stream.wholeFramePending(), c.reset);
        EXPECT_TRUE(rig.control->sent().empty());
    }
}

TEST(Control, MonitorMinusOneShowsAllMonitorsAndSendsAHello) {
    ControlRig rig({{0, "SYNTH1", 0, 0, 256, 128, true}, {1, "SYNTH2", 256, 0, 128, 128, false}});
    rig.stream.clearWholeFrame();
    rig.sendControl(R"({"t":"monitor","i":-1})");
    EXPECT_EQ(rig.stream.currentMonitor(), (Monitor{-1, "Alle Bildschirme", 0, 0, 384, 128, false}));
    EXPECT_TRUE(rig.stream.wholeFramePending());
    auto hellos = rig.controlSentOf("hello");
    ASSERT_EQ(hellos.size(), 1u);
    EXPECT_EQ(hellos[0]["monitor"], -1);

    // The same choice again still answers with a hello.
    rig.sendControl(R"({"t":"monitor","i":-1})");
    EXPECT_EQ(rig.controlSentOf("hello").size(), 2u);

    // A monitor list that cannot be read changes nothing and sends nothing.
    rig.desk->setMonitors({});
    rig.stream.clearWholeFrame();
    rig.sendControl(R"({"t":"monitor","i":0})");
    EXPECT_EQ(rig.controlSentOf("hello").size(), 2u);
    EXPECT_FALSE(rig.stream.wholeFramePending());
    EXPECT_EQ(rig.stream.currentMonitor().Index, -1);
}

TEST(Control, TypeCountsCodePointsAndReleasesModifiersFirst) {
    const std::string umlauts2000 = [] {
        std::string s;
        for (int i = 0; i < 1000; ++i) s += "äb";
        return s;
    }();
    struct Case {
        const char* name;
        std::string text;
        bool typed;
        std::vector<json> statuses;
    };
    const Case cases[] = {
        {"empty", "", false, {}},
        {"2000 code points, 3000 bytes", umlauts2000, true, {status("Text beim Kunden eingetippt.")}},
        {"2001 code points", umlauts2000 + "x", false, {status("Text zu lang zum Eintippen (max. 2000 Zeichen).")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControlRig rig;
        rig.sendControl(json{{"t", "type"}, {"text", c.text}}.dump());
        EXPECT_EQ(rig.controlSentOf("status"), c.statuses);
        if (c.typed) {
            EXPECT_EQ(rig.desk->typed(), std::vector<std::string>{c.text});
            EXPECT_EQ(eventsOf(*rig.desk), modifierReleases);
        } else {
            EXPECT_TRUE(rig.desk->typed().empty());
            EXPECT_TRUE(rig.desk->inputs().empty());
        }
    }
}

TEST(Control, TypingOnTheSecureDesktopReportsTheFailure) {
    ControlRig rig;
    rig.desk->setSecure(true);
    rig.sendControl(R"({"t":"type","text":"abc"})");
    EXPECT_EQ(rig.controlSentOf("status"),
              std::vector<json>{status("Eintippen fehlgeschlagen: sicherer Desktop aktiv")});
}

TEST(Control, ClipGetAnswersWithTheTextAlsoWhenEmpty) {
    ControlRig rig;
    rig.sendControl(R"({"t":"clip-get"})");
    rig.desk->simulateUserCopy("Grüße");
    rig.sendControl(R"({"t":"clip-get"})");
    EXPECT_EQ(rig.controlSent(), (std::vector<json>{{{"t", "clip"}, {"text", ""}}, {{"t", "clip"}, {"text", "Grüße"}}}));
}

TEST(Control, ClipSetCopiesOrPastesAndIsNotEchoedByTheWatch) {
    ControlRig rig;
    rig.startClipWatch();
    rig.sendControl(R"({"t":"clip-set","text":"vom Techniker","paste":false})");
    EXPECT_EQ(rig.desk->GetClipboard().value(), "vom Techniker");
    EXPECT_EQ(rig.controlSent(), std::vector<json>{status("Text in die Zwischenablage des Kunden kopiert.")});

    rig.sendControl(R"({"t":"clip-set","text":"einfügen","paste":true})");
    EXPECT_EQ(rig.desk->GetClipboard().value(), "einfügen");
    EXPECT_EQ(eventsOf(*rig.desk), (std::vector<InputEvent>{{"kd", 0, 0, 0, 0, 0, "KeyV"}, keyUp("KeyV")}));
    EXPECT_EQ(rig.controlSent().size(), 1u);

    for (int i = 0; i < 3; ++i) rig.step(700ms);
    rig.settle();
    EXPECT_TRUE(rig.controlSentOf("clip").empty());
}

TEST(ClipWatch, TheAgentsOwnWriteIsNotSentBackWhenTheWatchLooksRightAfterIt) {
    ControlRig rig;
    rig.controls.startClipSync();
    rig.startClipWatch();
    rig.settle();
    // The watch's next round comes right after the write, before the agent
    // could note it as its own.
    rig.desk->afterClipboardWrite([&] {
        rig.port.fakeClock.advance(700ms);
        std::this_thread::sleep_for(100ms);
    });
    rig.sendControl(R"({"t":"clip-set","text":"vom Techniker","paste":false})");
    rig.desk->afterClipboardWrite(nullptr);
    rig.settle();
    EXPECT_TRUE(rig.controlSentOf("clip").empty());
}

TEST(Control, ClipSetWithPasteOnTheLockScreenTypesInstead) {
    ControlRig rig;
    rig.desk->setSecure(true);
    rig.sendControl(R"({"t":"clip-set","text":"Passwort1","paste":true})");
    // Typing itself fails on the synthetic secure desktop; the path taken
    // is what matters: no clipboard write, a typing status.
    EXPECT_EQ(rig.desk->GetClipboard().value(), "");
    EXPECT_EQ(rig.controlSentOf("status"),
              std::vector<json>{status("Eintippen fehlgeschlagen: sicherer Desktop aktiv")});
}

TEST(ClipWatch, SendsTheCustomersTextsWithinATickUnlessTooLongOrSyncIsOff) {
    ControlRig rig;
    rig.controls.startClipSync();
    rig.startClipWatch();
    rig.settle();
    rig.desk->simulateUserCopy("0123456789");
    rig.step(700ms);
    rig.settle();
    EXPECT_EQ(rig.controlSent(), (std::vector<json>{{{"t", "clip"}, {"text", "0123456789"}, {"auto", true}}}));

    rig.desk->simulateUserCopy(std::string(524289, 'x'));
    rig.step(700ms);
    rig.settle();
    rig.desk->simulateUserCopy(std::string(60000, 'y'));
    rig.step(700ms);
    rig.settle();
    auto clips = rig.controlSentOf("clip");
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_EQ(clips[1]["text"].get<std::string>().size(), 60000u);

    // A change while syncing is off is never sent later.
    rig.sendControl(R"({"t":"clip-sync","v":0})");
    rig.desk->simulateUserCopy("geheim");
    rig.step(700ms);
    rig.settle();
    rig.sendControl(R"({"t":"clip-sync","v":1})");
    rig.step(700ms);
    rig.settle();
    EXPECT_EQ(rig.controlSentOf("clip").size(), 2u);
}

// The channel takes at most 64 KiB a message: a larger text reaches the
// technician as a status saying why, from "clip-get" and from the watch alike.
TEST(Control, ClipboardTextTooLargeForTheChannelIsReportedNotLost) {
    struct Case {
        const char* name;
        std::size_t bytes;
        bool fits;
    };
    const Case cases[] = {{"fits", 65000, true}, {"one message too large", 70000, false},
                          {"largest the watch takes", 524288, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControlRig rig;
        rig.controls.startClipSync();
        rig.startClipWatch();
        rig.settle();
        rig.desk->simulateUserCopy(std::string(c.bytes, 'z'));
        rig.step(700ms);
        rig.settle();
        rig.sendControl(R"({"t":"clip-get"})");
        const auto clips = rig.controlSentOf("clip");
        const auto statuses = rig.controlSentOf("status");
        if (c.fits) {
            ASSERT_EQ(clips.size(), 2u);
            EXPECT_TRUE(clips[0]["auto"].get<bool>());
            EXPECT_EQ(clips[1]["text"].get<std::string>().size(), c.bytes);
            EXPECT_TRUE(statuses.empty());
        } else {
            EXPECT_TRUE(clips.empty());
            const json tooLarge =
                status(format("Zwischenablage: Text zu groß für den Datenkanal (%d Bytes)", c.bytes));
            EXPECT_EQ(statuses, (std::vector<json>{tooLarge, tooLarge}));
        }
    }
}

TEST(Control, ShareStartStopAndTheCustomerClosingTheViewer) {
    ControlRig rig;
    rig.sendControl(R"({"t":"share-start"})");
    rig.sendControl(R"({"t":"share-start"})");
    EXPECT_EQ(rig.viewer->shareStarts(), std::vector<std::string>{"Tom"});
    EXPECT_TRUE(rig.share.current());

    // The customer closes the window: one "share-closed"; a later
    // "share-stop" does nothing.
    rig.viewer->lastShareClosed()();
    rig.viewer->lastShareClosed()();
    rig.sendControl(R"({"t":"share-stop"})");
    EXPECT_EQ(rig.controlSent(), (std::vector<json>{{{"t", "share-closed"}}}));
    EXPECT_EQ(rig.viewer->shareStops(), 0u);

    rig.sendControl(R"({"t":"share-start"})");
    rig.sendControl(R"({"t":"share-stop"})");
    EXPECT_EQ(rig.viewer->shareStarts().size(), 2u);
    EXPECT_EQ(rig.viewer->shareStops(), 1u);
}

// The viewer calls back on a thread of its own, which may run after the
// session is gone.
TEST(Control, ViewerClosedAfterTheSessionWentAwayTouchesNothing) {
    test::FakeSessionPort port;
    auto viewer = std::make_shared<test::RecordingUI>();
    auto share = std::make_unique<ShareReception>(port);
    share->setViewer(viewer);
    share->start("Tom");
    const std::function<void()> closeLater = viewer->lastShareClosed();
    share.reset();
    closeLater();
    EXPECT_TRUE(port.controlSent().empty());
}

TEST(Control, ShareStartWithoutAViewerIsIgnored) {
    ControlRig rig({{0, "SYNTH1", 0, 0, 256, 128, true}}, false);
    rig.sendControl(R"({"t":"share-start"})");
    EXPECT_FALSE(rig.share.sharing());
    EXPECT_FALSE(rig.share.current());
}

TEST(Control, CtrlAltDelWithoutTheServiceAndEnd) {
    ControlRig rig;
    rig.sendControl(R"({"t":"cad"})");
    EXPECT_EQ(rig.controlSent(), std::vector<json>{status("Strg+Alt+Entf ist nur bei installiertem Dienst möglich")});
    rig.sendControl(R"({"t":"end"})");
    EXPECT_EQ(rig.waitCloseReasons(), std::vector<std::string>{"Techniker hat die Sitzung beendet"});
}

TEST(Input, EventsReachTheDesktopOnTheShownMonitor) {
    LogCapture log;
    ControlRig rig({{0, "SYNTH1", 0, 0, 256, 128, true}, {1, "SYNTH2", 256, 0, 128, 128, false}});
    ASSERT_TRUE(rig.stream.loadMonitors(1));
    rig.sendInput(R"({"t":"md","x":10,"y":20,"b":2})");
    rig.sendInput(R"({"t":"kd","c":"NoSuchKey"})");
    rig.sendInput(R"({"t":"mm","x":1.5})");  // unreadable: dropped
    rig.sendInput("{");
    ASSERT_EQ(rig.desk->inputs().size(), 2u);
    EXPECT_EQ(rig.desk->inputs()[0].Event, (InputEvent{"md", 10, 20, 2, 0, 0, ""}));
    EXPECT_EQ(rig.desk->inputs()[0].Mon.Name, "SYNTH2");

    // Input on the secure desktop is dropped without a word.
    rig.desk->setSecure(true);
    rig.sendInput(R"({"t":"mm","x":1,"y":1})");
    EXPECT_FALSE(log.contains("Eingabe"));
}

}  // namespace
}  // namespace orlo
