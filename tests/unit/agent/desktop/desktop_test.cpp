#include "agent/desktop/desktop.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "support/scoped_env.hpp"

namespace orlo {
namespace {

Monitor mon(std::string name, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, bool primary = false,
            std::int64_t index = 0) {
    return Monitor{.Index = index, .Name = std::move(name), .X = x, .Y = y, .W = w, .H = h, .Primary = primary};
}

std::vector<std::string> names(const std::vector<Monitor>& ms) {
    std::vector<std::string> out;
    for (const Monitor& m : ms) out.push_back(m.Name);
    return out;
}

TEST(MonitorsSorted, PrimaryFirstThenEnumerationOrderNumberedByPosition) {
    struct Case {
        const char* what;
        std::vector<Monitor> in;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"primary in the middle", {mon("A", 0, 0, 1, 1), mon("B", 1, 0, 1, 1, true), mon("C", 2, 0, 1, 1)}, {"B", "A", "C"}},
        {"primary already first", {mon("A", 0, 0, 1, 1, true), mon("B", 1, 0, 1, 1)}, {"A", "B"}},
        {"no primary keeps order", {mon("A", 0, 0, 1, 1), mon("B", 1, 0, 1, 1), mon("C", 2, 0, 1, 1)}, {"A", "B", "C"}},
        {"two primaries keep their order",
         {mon("A", 0, 0, 1, 1), mon("B", 1, 0, 1, 1, true), mon("C", 2, 0, 1, 1), mon("D", 3, 0, 1, 1, true)},
         {"B", "D", "A", "C"}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Indexes from the enumeration are stale on purpose: the position counts.
        std::vector<Monitor> in = c.in;
        for (Monitor& m : in) m.Index = 7;
        std::vector<Monitor> got = MonitorsSorted(in);
        EXPECT_EQ(names(got), c.want);
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].Index, static_cast<std::int64_t>(i));
    }
}

TEST(MonitorsSorted, KeepsEveryOtherField) {
    std::vector<Monitor> got = MonitorsSorted({mon("\\\\.\\DISPLAY1", -1280, 200, 1280, 1024),
                                               mon("\\\\.\\DISPLAY2", 0, 0, 1920, 1080, true)});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], mon("\\\\.\\DISPLAY2", 0, 0, 1920, 1080, true, 0));
    EXPECT_EQ(got[1], mon("\\\\.\\DISPLAY1", -1280, 200, 1280, 1024, false, 1));
}

TEST(AllMonitors, SpansEveryMonitor) {
    struct Case {
        const char* what;
        std::vector<Monitor> in;
        Monitor want;
    };
    const Case cases[] = {
        {"left monitor lower and negative",
         {mon("A", 0, 0, 1920, 1080, true), mon("B", -1280, 200, 1280, 1024)},
         mon("Alle Bildschirme", -1280, 0, 3200, 1224, false, -1)},
        {"one monitor off the origin", {mon("A", 100, 50, 800, 600, true)}, mon("Alle Bildschirme", 100, 50, 800, 600, false, -1)},
        {"gap between monitors counts",
         {mon("A", 0, 0, 100, 100, true), mon("B", 300, -50, 100, 100)},
         mon("Alle Bildschirme", 0, -50, 400, 150, false, -1)},
        {"empty list", {}, Monitor{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(AllMonitors(c.in), c.want);
    }
}

TEST(Frame, EnsureSameSizeKeepsBufferAndPixels) {
    Frame f;
    f.Ensure(3, 2);
    f.Pix[5] = 42;
    const std::uint8_t* before = f.Pix.data();
    f.Ensure(3, 2);
    EXPECT_EQ(f.Pix.data(), before);
    EXPECT_EQ(f.Pix[5], 42);
    EXPECT_EQ(f.Stride, 12);
}

TEST(Frame, EnsureNewSizeGivesZeroedBuffer) {
    struct Case {
        std::int64_t w, h;
    };
    const Case cases[] = {{4, 2}, {2, 3}, {3, 3}, {1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        Frame f;
        f.Ensure(3, 2);
        std::fill(f.Pix.begin(), f.Pix.end(), 0xAB);
        f.Ensure(c.w, c.h);
        EXPECT_EQ(f.W, c.w);
        EXPECT_EQ(f.H, c.h);
        EXPECT_EQ(f.Stride, 4 * c.w);
        ASSERT_EQ(f.Pix.size(), static_cast<std::size_t>(4 * c.w * c.h));
        EXPECT_TRUE(std::all_of(f.Pix.begin(), f.Pix.end(), [](std::uint8_t b) { return b == 0; }));
    }
}

TEST(Frame, EnsureReplacesBufferOfWrongLength) {
    Frame f;
    f.Ensure(2, 2);
    f.Pix.resize(3);  // a caller that tampered with the buffer
    f.Ensure(2, 2);
    EXPECT_EQ(f.Pix.size(), 16u);
}

// Memory lent to frames, as a desktop's shared segment is: 16 bytes 0..15,
// and whether its lender has been let go.
struct lentBlock {
    std::shared_ptr<bool> released = std::make_shared<bool>(false);
    std::shared_ptr<std::uint8_t[]> bytes{new std::uint8_t[16]{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                                          [flag = released](std::uint8_t* p) {
                                              *flag = true;
                                              delete[] p;
                                          }};
    // Frame pixels on the block; this object keeps no hold of its own.
    FramePixels lend() {
        FramePixels px(bytes.get(), 16, bytes);
        bytes.reset();
        return px;
    }
};

TEST(FramePixels, LentMemoryLivesWhileAFrameHoldsItAndCopiesAreTheirOwn) {
    lentBlock block;
    std::uint8_t* const at = block.bytes.get();
    {
        Frame f;
        f.W = 2;
        f.H = 2;
        f.Stride = 8;
        f.Pix = block.lend();
        EXPECT_EQ(f.Pix.data(), at);
        EXPECT_EQ(f.Pix.size(), 16u);
        EXPECT_NE(f.Pix.lender(), nullptr);

        Frame kept = f;  // a picture set aside
        EXPECT_EQ(kept.Pix.lender(), nullptr);
        EXPECT_NE(kept.Pix.data(), at);
        EXPECT_TRUE(kept.Pix == f.Pix);
        f.Pix[3] = 99;  // what the next capture into f does
        EXPECT_EQ(kept.Pix[3], 3);
        EXPECT_FALSE(kept.Pix == f.Pix);

        Frame moved = std::move(f);
        EXPECT_EQ(moved.Pix.data(), at);
        moved.Ensure(2, 2);  // the same size keeps the lent memory
        EXPECT_EQ(moved.Pix.data(), at);
        EXPECT_FALSE(*block.released);
    }
    EXPECT_TRUE(*block.released);
}

TEST(FramePixels, ResizeAssignAndEnsureGiveLentMemoryBackForBytesOfTheirOwn) {
    struct Case {
        const char* what;
        std::function<void(Frame&)> change;
        std::vector<std::uint8_t> want;
    };
    const Case cases[] = {
        {"resize kürzer", [](Frame& f) { f.Pix.resize(3); }, {0, 1, 2}},
        {"resize länger", [](Frame& f) { f.Pix.resize(18); },
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 0}},
        {"assign", [](Frame& f) { f.Pix.assign(2, 7); }, {7, 7}},
        {"Ensure anderer Größe", [](Frame& f) { f.Ensure(1, 1); }, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        lentBlock block;
        Frame f;
        f.W = 2;
        f.H = 2;
        f.Stride = 8;
        f.Pix = block.lend();
        c.change(f);
        EXPECT_TRUE(*block.released);
        EXPECT_EQ(f.Pix.lender(), nullptr);
        EXPECT_EQ(std::vector<std::uint8_t>(f.Pix.begin(), f.Pix.end()), c.want);
    }
}

TEST(MonitorJson, KeysInRecordOrder) {
    struct Case {
        Monitor m;
        std::string want;
    };
    const Case cases[] = {
        {mon("\\\\.\\DISPLAY1", 0, 0, 1920, 1080, true, 0),
         R"({"index":0,"name":"\\\\.\\DISPLAY1","x":0,"y":0,"w":1920,"h":1080,"primary":true})"},
        {AllMonitors({mon("A", 0, 0, 1920, 1080, true), mon("B", -1280, 200, 1280, 1024)}),
         R"({"index":-1,"name":"Alle Bildschirme","x":-1280,"y":0,"w":3200,"h":1224,"primary":false})"},
        {Monitor{}, R"({"index":0,"name":"","x":0,"y":0,"w":0,"h":0,"primary":false})"},
        {mon("\"Bü\"", 1, 2, 3, 4), R"({"index":0,"name":"\"Bü\"","x":1,"y":2,"w":3,"h":4,"primary":false})"},
    };
    for (const Case& c : cases) EXPECT_EQ(encodeMonitor(c.m), c.want);
}

TEST(MonitorJson, List) {
    EXPECT_EQ(encodeMonitors({}), "[]");
    EXPECT_EQ(encodeMonitors({mon("A", 0, 0, 1, 1, true, 0), mon("B", 1, 0, 1, 1, false, 1)}),
              R"([{"index":0,"name":"A","x":0,"y":0,"w":1,"h":1,"primary":true},)"
              R"({"index":1,"name":"B","x":1,"y":0,"w":1,"h":1,"primary":false}])");
}

TEST(Monitor, EqualOnlyWhenAllSevenFieldsAre) {
    const Monitor base = mon("A", 1, 2, 3, 4, true, 5);
    EXPECT_EQ(base, mon("A", 1, 2, 3, 4, true, 5));
    const Monitor changed[] = {
        mon("A", 1, 2, 3, 4, true, 6), mon("B", 1, 2, 3, 4, true, 5), mon("A", 0, 2, 3, 4, true, 5),
        mon("A", 1, 0, 3, 4, true, 5), mon("A", 1, 2, 0, 4, true, 5), mon("A", 1, 2, 3, 0, true, 5),
        mon("A", 1, 2, 3, 4, false, 5),
    };
    for (const Monitor& m : changed) EXPECT_NE(base, m) << encodeMonitor(m);
}

// The technician's coordinates are any 64-bit values; the sum with the
// origin must wrap, not overflow (UBSan would stop here).
TEST(ScreenCoordinate, SumIsCutTo32BitsWithoutOverflow) {
    struct Case {
        std::int64_t position, origin;
        std::int32_t want;
    };
    const Case cases[] = {
        {10, 1920, 1930},
        {5, -1920, -1915},
        {INT64_MAX, 1, 0},
        {INT64_MIN, -1, -1},
        {INT64_MAX, INT64_MAX, -2},
        {0x7FFFFFFF, 1, INT32_MIN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(screenCoordinate(c.position, c.origin), c.want) << c.position << " + " << c.origin;
    }
}

TEST(InputEventJson, Parses) {
    struct Case {
        const char* json;
        InputEvent want;
    };
    const Case cases[] = {
        {R"({"t":"md","x":10,"y":20,"b":2,"dx":-120,"dy":120,"c":"KeyA"})",
         {.T = "md", .X = 10, .Y = 20, .B = 2, .DX = -120, .DY = 120, .C = "KeyA"}},
        {R"({"t":"mm","x":5,"y":6})", {.T = "mm", .X = 5, .Y = 6}},
        {R"({"t":"kd","c":"NumpadEnter"})", {.T = "kd", .C = "NumpadEnter"}},
        {R"({})", {}},
        {R"({"t":null,"x":null,"c":null})", {}},
        {R"({"t":"wh","dy":3,"extra":{"deep":[1,2,{"x":"nested"}]},"z":"ignored"})", {.T = "wh", .DY = 3}},
        {R"({"x":1,"x":2})", {.X = 2}},
        {" \r\n\t{\"t\":\"ku\"} \n", {.T = "ku"}},
        {R"({"x":-9223372036854775808,"y":9223372036854775807})",
         {.X = INT64_MIN, .Y = INT64_MAX}},
        {R"({"t":"mmm","c":"Ä"})", {.T = "mmm", .C = "Ä"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        Result<InputEvent> got = parseInputEvent(c.json);
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(*got, c.want);
    }
}

TEST(InputEventJson, RejectsWrongTypes) {
    const char* cases[] = {
        R"({"t":1})",
        R"({"t":["mm"]})",
        R"({"c":true})",
        R"({"x":"10"})",
        R"({"y":true})",
        R"({"b":1.5})",
        R"({"dx":1e3})",
        R"({"dy":1.0})",
        R"({"x":9223372036854775808})",
        R"({"y":-9223372036854775809})",
        R"({"b":{}})",
        R"([{"t":"mm"}])",
        R"("mm")",
        R"(null)",
        R"(42)",
        R"({"t":"mm"} x)",
        R"({"t":"mm")",
        "\xEF\xBB\xBF{\"t\":\"mm\"}",
        "{\"t\":\"\xFF\"}",
        "",
        "   ",
    };
    for (const char* c : cases) {
        Result<InputEvent> got = parseInputEvent(c);
        EXPECT_FALSE(got) << c;
    }
}

TEST(InputEventJson, EncodesAllKeysAndRoundTrips) {
    EXPECT_EQ(encodeInputEvent({.T = "md", .X = -1, .Y = 2, .B = 1, .DX = 0, .DY = -120, .C = "\"q\""}),
              R"({"t":"md","x":-1,"y":2,"b":1,"dx":0,"dy":-120,"c":"\"q\""})");
    const InputEvent events[] = {
        {},
        {.T = "kd", .C = "ControlLeft"},
        {.T = "wh", .DX = INT64_MIN, .DY = INT64_MAX},
        {.T = "mu", .X = 1930, .Y = 20, .B = 2},
        {.T = "kd", .C = "Ä\\\n"},
    };
    for (const InputEvent& ev : events) {
        Result<InputEvent> back = parseInputEvent(encodeInputEvent(ev));
        ASSERT_TRUE(back) << encodeInputEvent(ev);
        EXPECT_EQ(*back, ev);
    }
}

TEST(ErrSecureDesktop, RecognisedThroughWrappingNotByText) {
    EXPECT_EQ(ErrSecureDesktop.message(), "sicherer Desktop aktiv");
    EXPECT_TRUE(is(wrap("Aufnahme", wrap("Bildschirm", ErrSecureDesktop)), ErrSecureDesktop));
    EXPECT_FALSE(is(Error("sicherer Desktop aktiv"), ErrSecureDesktop));
}

TEST(SendSecureAttention, DefaultFailsUntilReplaced) {
    Status st = SendSecureAttention();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "Strg+Alt+Entf ist nur bei installiertem Dienst möglich");

    int calls = 0;
    setSendSecureAttention([&calls]() -> Status {
        ++calls;
        return {};
    });
    EXPECT_TRUE(SendSecureAttention());
    EXPECT_EQ(calls, 1);

    const Error relayDown("Dienst antwortet nicht");
    setSendSecureAttention([&relayDown]() -> Status { return fail(relayDown); });
    st = SendSecureAttention();
    ASSERT_FALSE(st);
    EXPECT_TRUE(is(st.error(), relayDown));

    setSendSecureAttention({});
    st = SendSecureAttention();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "Strg+Alt+Entf ist nur bei installiertem Dienst möglich");
}

#ifndef _WIN32
TEST(Open, GivesSyntheticDesktopAndSaysSoOnce) {
    // Chosen also where a display is reachable.
    test::ScopedEnv synthetic("ORLO_DESKTOP", "synthetic");
    LogCapture log;
    Result<std::shared_ptr<Desktop>> first = Open();
    Result<std::shared_ptr<Desktop>> second = Open();
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    ASSERT_NE(*first, nullptr);
    EXPECT_NE(first->get(), second->get());

    Result<std::vector<Monitor>> monitors = (*first)->Monitors();
    ASSERT_TRUE(monitors);
    EXPECT_EQ(*monitors, (std::vector<Monitor>{mon("SYNTH1", 0, 0, 1280, 720, true, 0)}));

    std::vector<std::string> lines = log.messages();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Linux: synthetischer Desktop (keine native Anbindung)"), 1);
    (*first)->Close();
    (*second)->Close();
}
#endif

}  // namespace
}  // namespace orlo
