#include "agent/desktop/synthetic_desktop.hpp"

#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "base/utf.hpp"

namespace orlo {
namespace {

Monitor mon(std::string name, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, bool primary = false) {
    return Monitor{.Index = 0, .Name = std::move(name), .X = x, .Y = y, .W = w, .H = h, .Primary = primary};
}

struct Bgrx {
    std::uint8_t b, g, r, x;
    bool operator==(const Bgrx&) const = default;
};

Bgrx pixel(const Frame& f, std::int64_t x, std::int64_t y) {
    const std::uint8_t* p = f.Pix.data() + y * f.Stride + 4 * x;
    return {p[0], p[1], p[2], p[3]};
}

template <class T>
Status statusOf(const Result<T>& r) {
    if (r) return {};
    return fail(r.error());
}

Frame capture(SyntheticDesktop& d, const Monitor& m) {
    Frame f;
    Status st = d.Capture(m, f);
    EXPECT_TRUE(st) << st.error().message();
    return f;
}

// Pixels (in frame coordinates) whose colour differs between two frames of
// the same size.
std::vector<std::pair<std::int64_t, std::int64_t>> changed(const Frame& a, const Frame& b) {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (std::int64_t y = 0; y < a.H; ++y)
        for (std::int64_t x = 0; x < a.W; ++x)
            if (!(pixel(a, x, y) == pixel(b, x, y))) out.emplace_back(x, y);
    return out;
}

TEST(SyntheticDesktop, DefaultIsOnePrimaryMonitor) {
    SyntheticDesktop d;
    Result<std::vector<Monitor>> got = d.Monitors();
    ASSERT_TRUE(got);
    Monitor want = mon("SYNTH1", 0, 0, 1280, 720, true);
    EXPECT_EQ(*got, std::vector<Monitor>{want});
}

TEST(SyntheticDesktop, MonitorsSortedAndReplaceable) {
    SyntheticDesktop d({mon("LEFT", -1280, 200, 1280, 1024), mon("MAIN", 0, 0, 1920, 1080, true)});
    Result<std::vector<Monitor>> got = d.Monitors();
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 2u);
    EXPECT_EQ((*got)[0].Name, "MAIN");
    EXPECT_EQ((*got)[0].Index, 0);
    EXPECT_EQ((*got)[1].Name, "LEFT");
    EXPECT_EQ((*got)[1].Index, 1);

    d.setMonitors({});
    got = d.Monitors();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "kein Monitor gefunden");
}

TEST(SyntheticDesktop, CaptureIsBgrxOfTheMonitorRectangle) {
    SyntheticDesktop d;
    // Off the origin and partly negative, so the offset into the virtual
    // screen matters.
    const Monitor m = mon("X", -70, 3, 80, 66);
    Frame f = capture(d, m);
    EXPECT_EQ(f.W, 80);
    EXPECT_EQ(f.H, 66);
    EXPECT_EQ(f.Stride, 320);
    ASSERT_EQ(f.Pix.size(), 320u * 66u);
    struct Case {
        std::int64_t x, y;
        Bgrx want;
    };
    // Generation 0: blue = vx, green = vy, red = 64 * (vx/64 + vy/64) (floor), all mod 256.
    const Case cases[] = {
        {0, 0, {186, 3, 128, 0}},    // virtual (-70, 3): -70 >> 6 = -2
        {69, 0, {255, 3, 192, 0}},   // virtual (-1, 3)
        {70, 0, {0, 3, 0, 0}},       // virtual (0, 3)
        {79, 65, {9, 68, 64, 0}},    // virtual (9, 68)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        EXPECT_EQ(pixel(f, c.x, c.y), c.want);
    }
}

TEST(SyntheticDesktop, CaptureReusesTheCallersBuffer) {
    SyntheticDesktop d;
    const Monitor m = mon("X", 0, 0, 16, 8);
    Frame f;
    ASSERT_TRUE(d.Capture(m, f));
    const std::uint8_t* buffer = f.Pix.data();
    d.advance();
    ASSERT_TRUE(d.Capture(m, f));
    EXPECT_EQ(f.Pix.data(), buffer);
    EXPECT_EQ(d.captureCount(), 2u);
}

TEST(SyntheticDesktop, AdvanceChangesEveryPixel) {
    SyntheticDesktop d;
    const Monitor m = mon("X", -20, 10, 40, 30);
    Frame before = capture(d, m);
    EXPECT_TRUE(changed(before, capture(d, m)).empty());  // stable without a change
    for (int i = 0; i < 300; ++i) {  // also across a wrap of the low byte
        d.advance();
        Frame after = capture(d, m);
        ASSERT_EQ(changed(before, after).size(), 40u * 30u) << "advance " << i;
        before = std::move(after);
    }
}

TEST(SyntheticDesktop, FullMotionChangesEveryPixelOfEveryCapture) {
    SyntheticDesktop d;
    const Monitor m = mon("X", 5, 7, 24, 12);
    d.setMotion(true);
    Frame before = capture(d, m);
    for (int i = 0; i < 3; ++i) {
        Frame after = capture(d, m);
        ASSERT_EQ(changed(before, after).size(), 24u * 12u) << "capture " << i;
        before = std::move(after);
    }
    d.setMotion(false);
    before = capture(d, m);
    EXPECT_TRUE(changed(before, capture(d, m)).empty());
}

// A still picture is not drawn again into a frame that holds it already;
// every change, another rectangle or another frame draws.
TEST(SyntheticDesktop, CaptureMarksAFrameThatHoldsTheCurrentPictureUnchanged) {
    const Monitor m = mon("X", 0, 0, 32, 16);
    struct Case {
        const char* name;
        std::function<void(SyntheticDesktop&, Frame&)> between;  // after the first capture into the frame
        Monitor second;
        bool unchanged;
    };
    const Case cases[] = {
        {"nothing", [](SyntheticDesktop&, Frame&) {}, m, true},
        {"monitors replaced",
         [](SyntheticDesktop& d, Frame&) { d.setMonitors({mon("Y", 0, 0, 800, 600, true)}); }, m, true},
        {"advance", [](SyntheticDesktop& d, Frame&) { d.advance(); }, m, false},
        {"region elsewhere", [](SyntheticDesktop& d, Frame&) { d.changeRegion(500, 500, 4, 4); }, m, false},
        {"full motion", [](SyntheticDesktop& d, Frame&) { d.setMotion(true); }, m, false},
        {"another rectangle", [](SyntheticDesktop&, Frame&) {}, mon("X", 1, 0, 32, 16), false},
        {"another desktop filled the frame",
         [&](SyntheticDesktop&, Frame& f) { ASSERT_TRUE(SyntheticDesktop().Capture(m, f)); }, m, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyntheticDesktop d;
        Frame f;
        ASSERT_TRUE(d.Capture(m, f));
        EXPECT_FALSE(f.Unchanged);
        c.between(d, f);
        ASSERT_TRUE(d.Capture(c.second, f));
        EXPECT_EQ(f.Unchanged, c.unchanged);
        d.setMotion(false);
        Frame fresh;
        ASSERT_TRUE(d.Capture(c.second, fresh));
        EXPECT_FALSE(fresh.Unchanged);
        EXPECT_EQ(f.Pix, fresh.Pix);  // the frame holds the current picture either way
    }
}

TEST(SyntheticDesktop, ChangeRegionChangesOnlyThatRectangle) {
    struct Case {
        const char* what;
        std::int64_t x, y, w, h;   // virtual-screen rectangle
        std::int64_t fx, fy, fw, fh;  // expected changed pixels in the frame
    };
    // The frame shows the virtual rectangle (100, 50, 64, 64).
    const Case cases[] = {
        {"inside", 110, 60, 5, 4, 10, 10, 5, 4},
        {"over the top-left corner", 90, 40, 20, 15, 0, 0, 10, 5},
        {"over the bottom-right corner", 160, 110, 100, 100, 60, 60, 4, 4},
        {"outside", 0, 0, 100, 50, 0, 0, 0, 0},
        {"empty", 110, 60, 0, 4, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SyntheticDesktop d;
        const Monitor m = mon("X", 100, 50, 64, 64);
        Frame before = capture(d, m);
        d.changeRegion(c.x, c.y, c.w, c.h);
        std::vector<std::pair<std::int64_t, std::int64_t>> want;
        for (std::int64_t y = c.fy; y < c.fy + c.fh; ++y)
            for (std::int64_t x = c.fx; x < c.fx + c.fw; ++x) want.emplace_back(x, y);
        EXPECT_EQ(changed(before, capture(d, m)), want);
    }
}

TEST(SyntheticDesktop, LaterRegionsChangeOverlapsAgain) {
    SyntheticDesktop d;
    const Monitor m = mon("X", 0, 0, 32, 32);
    d.changeRegion(0, 0, 16, 16);
    Frame first = capture(d, m);
    d.changeRegion(8, 8, 16, 16);
    Frame second = capture(d, m);
    EXPECT_EQ(changed(first, second).size(), 16u * 16u);
    d.changeRegion(0, 0, 32, 32);  // covers both earlier ones
    EXPECT_EQ(changed(second, capture(d, m)).size(), 32u * 32u);
}

TEST(SyntheticDesktop, SecureDesktopRefusesScreenAndInput) {
    SyntheticDesktop d;
    const Monitor m = mon("X", 0, 0, 8, 8);
    d.setSecure(true);
    EXPECT_TRUE(d.SecureDesktop());

    Frame f;
    const std::vector<std::pair<const char*, std::function<Status()>>> ops = {
        {"Capture", [&] { return d.Capture(m, f); }},
        {"Input", [&] { return d.Input({.T = "mm", .X = 1, .Y = 1}, m); }},
        {"TypeText", [&] { return d.TypeText("abc"); }},
    };
    for (const auto& [name, op] : ops) {
        Status st = op();
        ASSERT_FALSE(st) << name;
        EXPECT_TRUE(is(st.error(), ErrSecureDesktop)) << name;
    }
    EXPECT_TRUE(f.Pix.empty());
    EXPECT_TRUE(d.inputs().empty());
    EXPECT_TRUE(d.typed().empty());
    EXPECT_TRUE(d.Monitors());  // the monitor list does not depend on the desktop

    d.setSecure(false);
    EXPECT_FALSE(d.SecureDesktop());
    EXPECT_TRUE(d.Capture(m, f));
}

TEST(SyntheticDesktop, CaptureFailuresLeaveTheFrameUntouched) {
    SyntheticDesktop d;
    const Error injected("BitBlt: Zugriff verweigert");
    struct Case {
        const char* what;
        Monitor m;
        bool inject;
        std::string want;
    };
    const Case cases[] = {
        {"injected failure", mon("X", 0, 0, 8, 8), true, "BitBlt: Zugriff verweigert"},
        {"zero width", mon("X", 0, 0, 0, 720), false, "ungültiger Monitor"},
        {"zero height", mon("X", 0, 0, 1280, 0), false, "ungültiger Monitor"},
        {"negative width", mon("X", 0, 0, -1, 5), false, "ungültiger Monitor"},
        {"negative height", mon("X", 0, 0, 5, -1), false, "ungültiger Monitor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.inject) d.failCapture(injected);
        Frame f;
        f.Ensure(3, 2);
        std::fill(f.Pix.begin(), f.Pix.end(), 0xAB);
        const Frame before = f;
        Status st = d.Capture(c.m, f);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().message(), c.want);
        if (c.inject) {
            EXPECT_TRUE(is(st.error(), injected));
        }
        EXPECT_EQ(f.W, before.W);
        EXPECT_EQ(f.H, before.H);
        EXPECT_EQ(f.Stride, before.Stride);
        EXPECT_EQ(f.Pix, before.Pix);
        d.clearCaptureFailure();
    }
    EXPECT_EQ(d.captureCount(), 0u);
}

TEST(SyntheticDesktop, CaptureFailureLastsUntilCleared) {
    SyntheticDesktop d;
    const Monitor m = mon("X", 0, 0, 4, 4);
    d.failCapture(ErrSecureDesktop);
    Frame f;
    for (int i = 0; i < 3; ++i) {
        Status st = d.Capture(m, f);
        ASSERT_FALSE(st);
        EXPECT_TRUE(is(st.error(), ErrSecureDesktop));
    }
    d.clearCaptureFailure();
    EXPECT_TRUE(d.Capture(m, f));
}

TEST(SyntheticDesktop, RecordsInputAsInjected) {
    const Monitor m = mon("RIGHT", 1920, 0, 1280, 1024);
    struct Case {
        const char* what;
        InputEvent in;
        std::optional<InputEvent> want;
    };
    const Case cases[] = {
        {"move", {.T = "mm", .X = 10, .Y = 20, .B = 2, .C = "KeyA"}, InputEvent{.T = "mm", .X = 10, .Y = 20}},
        {"left down", {.T = "md", .X = 1, .Y = 2, .B = 0, .DY = 5}, InputEvent{.T = "md", .X = 1, .Y = 2, .B = 0}},
        {"right up", {.T = "mu", .X = 10, .Y = 20, .B = 2}, InputEvent{.T = "mu", .X = 10, .Y = 20, .B = 2}},
        {"button 3 only moves", {.T = "md", .X = 7, .Y = 8, .B = 3}, InputEvent{.T = "mm", .X = 7, .Y = 8}},
        {"negative button only moves", {.T = "mu", .X = 7, .Y = 8, .B = -1}, InputEvent{.T = "mm", .X = 7, .Y = 8}},
        {"wheel both axes", {.T = "wh", .X = 3, .DX = -120, .DY = 120}, InputEvent{.T = "wh", .DX = -120, .DY = 120}},
        {"wheel one axis", {.T = "wh", .DY = -1}, InputEvent{.T = "wh", .DY = -1}},
        {"wheel without amounts", {.T = "wh", .X = 5, .Y = 5}, std::nullopt},
        {"key down", {.T = "kd", .X = 9, .C = "KeyA"}, InputEvent{.T = "kd", .C = "KeyA"}},
        {"key up", {.T = "ku", .C = "ArrowLeft"}, InputEvent{.T = "ku", .C = "ArrowLeft"}},
        {"key without name", {.T = "kd"}, std::nullopt},
        {"three letters that begin like a code", {.T = "mmm", .X = 1, .Y = 1}, std::nullopt},
        {"one letter", {.T = "m", .X = 1, .Y = 1}, std::nullopt},
        {"unknown two letters", {.T = "xx", .X = 1, .Y = 1}, std::nullopt},
        {"no type", {.X = 1, .Y = 1}, std::nullopt},
        {"upper case", {.T = "MM", .X = 1, .Y = 1}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SyntheticDesktop d;
        ASSERT_TRUE(d.Input(c.in, m));
        std::vector<RecordedInput> want;
        if (c.want) want.push_back({*c.want, m});
        EXPECT_EQ(d.inputs(), want);
    }
}

TEST(SyntheticDesktop, RecordsTypedTextWithUnixLineBreaks) {
    SyntheticDesktop d;
    const std::string texts[] = {"a\r\nb", "", "x\ry\n\r\n\r", "Grüße\t!"};
    for (const std::string& t : texts) EXPECT_TRUE(d.TypeText(t));
    EXPECT_EQ(d.typed(), (std::vector<std::string>{"a\nb", "x\ry\n\n\r", "Grüße\t!"}));
}

TEST(SyntheticDesktop, ClipboardHoldsTextOrFilesAndCountsChanges) {
    SyntheticDesktop d;
    std::uint32_t seq = d.ClipboardSeq();
    auto expectChanged = [&](const char* step) {
        EXPECT_NE(d.ClipboardSeq(), seq) << step;
        seq = d.ClipboardSeq();
    };

    EXPECT_EQ(d.GetClipboard().value(), "");
    EXPECT_TRUE(d.ClipboardFiles().value().empty());

    ASSERT_TRUE(d.SetClipboard("Hallo Welt"));
    expectChanged("SetClipboard");
    EXPECT_EQ(d.GetClipboard().value(), "Hallo Welt");

    ASSERT_TRUE(d.SetClipboard("Hallo Welt"));  // the same text is still a change
    expectChanged("SetClipboard again");

    const std::vector<std::string> files = {"C:\\a.txt", "C:\\b"};
    ASSERT_TRUE(d.SetClipboardFiles(files));
    expectChanged("SetClipboardFiles");
    EXPECT_EQ(d.ClipboardFiles().value(), files);
    EXPECT_EQ(d.GetClipboard().value(), "");  // the file list replaced the text

    d.simulateUserCopy("vom Kunden");
    expectChanged("simulateUserCopy");
    EXPECT_EQ(d.GetClipboard().value(), "vom Kunden");
    EXPECT_TRUE(d.ClipboardFiles().value().empty());

    d.simulateUserCopyFiles({"C:\\Users\\k\\Bericht.pdf"});
    expectChanged("simulateUserCopyFiles");
    EXPECT_EQ(d.ClipboardFiles().value(), std::vector<std::string>{"C:\\Users\\k\\Bericht.pdf"});
    EXPECT_EQ(d.GetClipboard().value(), "");
}

TEST(SyntheticDesktop, RefusedClipboardWritesChangeNothing) {
    const std::string nulText("a\0b", 3);
    const std::string conversionError = toUtf16(nulText).error().message();
    struct Case {
        const char* what;
        std::function<Status(SyntheticDesktop&)> op;
        std::string want;
    };
    const Case cases[] = {
        {"no files", [](SyntheticDesktop& d) { return d.SetClipboardFiles({}); }, "keine Dateien"},
        {"NUL in text", [&](SyntheticDesktop& d) { return d.SetClipboard(nulText); }, conversionError},
        {"NUL in a path",
         [&](SyntheticDesktop& d) { return d.SetClipboardFiles({"C:\\ok.txt", nulText}); }, conversionError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SyntheticDesktop d;
        ASSERT_TRUE(d.SetClipboard("vorher"));
        const std::uint32_t seq = d.ClipboardSeq();
        Status st = c.op(d);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().message(), c.want);
        EXPECT_EQ(d.ClipboardSeq(), seq);
        EXPECT_EQ(d.GetClipboard().value(), "vorher");
        EXPECT_TRUE(d.ClipboardFiles().value().empty());
    }
}

TEST(SyntheticDesktop, ClosedDesktopRefusesEverythingButTheCounter) {
    SyntheticDesktop d;
    d.setSecure(true);
    d.Close();
    d.Close();  // a second Close does nothing

    const Monitor m = mon("X", 0, 0, 8, 8);
    Frame f;
    const std::vector<std::tuple<const char*, std::function<Status()>, const char*>> ops = {
        {"Capture", [&] { return d.Capture(m, f); }, "desktop geschlossen"},
        {"Input", [&] { return d.Input({.T = "mm"}, m); }, "desktop geschlossen"},
        {"Monitors", [&] { return statusOf(d.Monitors()); }, "desktop geschlossen"},
        {"TypeText", [&] { return d.TypeText("x"); }, "desktop geschlossen"},
        {"GetClipboard", [&] { return statusOf(d.GetClipboard()); }, "geschlossen"},
        {"ClipboardFiles", [&] { return statusOf(d.ClipboardFiles()); }, "geschlossen"},
        {"SetClipboard", [&] { return d.SetClipboard("x"); }, "geschlossen"},
        {"SetClipboardFiles", [&] { return d.SetClipboardFiles({"C:\\a"}); }, "geschlossen"},
    };
    for (const auto& [name, op, want] : ops) {
        Status st = op();
        ASSERT_FALSE(st) << name;
        EXPECT_EQ(st.error().message(), want) << name;
    }
    EXPECT_FALSE(d.SecureDesktop());
    EXPECT_TRUE(f.Pix.empty());

    const std::uint32_t seq = d.ClipboardSeq();
    d.simulateUserCopy("danach");
    EXPECT_NE(d.ClipboardSeq(), seq);
}

TEST(SyntheticDesktop, ConcurrentCallersAllGetThrough) {
    SyntheticDesktop d;
    const Monitor m = mon("X", 0, 0, 64, 64);
    constexpr int perThread = 50;
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        Frame f;
        for (int i = 0; i < perThread; ++i) EXPECT_TRUE(d.Capture(m, f));
    });
    threads.emplace_back([&] {
        for (int i = 0; i < perThread; ++i) EXPECT_TRUE(d.Input({.T = "mm", .X = i}, m));
    });
    threads.emplace_back([&] {
        for (int i = 0; i < perThread; ++i) {
            EXPECT_TRUE(d.SetClipboard(std::to_string(i)));
            d.ClipboardSeq();
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < perThread; ++i) {
            d.advance();
            d.changeRegion(i, i, 8, 8);
        }
    });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(d.captureCount(), static_cast<std::uint64_t>(perThread));
    EXPECT_EQ(d.inputs().size(), static_cast<std::size_t>(perThread));
    EXPECT_EQ(d.GetClipboard().value(), std::to_string(perThread - 1));
}

}  // namespace
}  // namespace orlo
