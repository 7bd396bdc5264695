// The X11 desktop against an Xvfb of each test's own: monitors, pixels of a
// test window, the cursor, input and typing arriving in a test window, and
// the clipboard with another X client.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "agent/desktop/desktop_x11.hpp"
#include "agent/desktop/keymap.hpp"
#include "agent/desktop/synthetic_desktop.hpp"
#include "base/utf.hpp"
#include "support/scoped_env.hpp"
#include "support/xvfb.hpp"

namespace orlo {
namespace {

using namespace std::chrono_literals;

constexpr int screenW = 1280;
constexpr int screenH = 800;
// Waits on X events end after this long; the events come at once normally.
constexpr auto eventLimit = 5s;

// Waits until an event on `dpy` satisfies `want`; other events are passed to
// `other` (if any). False on time-out.
bool waitEvent(Display* dpy, const std::function<bool(XEvent&)>& want, const std::function<void(XEvent&)>& other = {},
               std::chrono::milliseconds limit = eventLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        while (XPending(dpy) > 0) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == MappingNotify) XRefreshKeyboardMapping(&ev.xmapping);
            if (want(ev)) return true;
            if (other) other(ev);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{.fd = ConnectionNumber(dpy), .events = POLLIN};
        poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 50)));
    }
}

// A connection of the test's own, playing the customer's programs.
class xClient {
public:
    explicit xClient(const std::string& display) : dpy(XOpenDisplay(display.c_str())) {}
    ~xClient() {
        if (dpy != nullptr) closeDisplay(dpy);
    }
    xClient(const xClient&) = delete;
    xClient& operator=(const xClient&) = delete;

    // A mapped top-level window filled with `rgb`, with keyboard focus.
    Window window(int x, int y, int w, int h, unsigned long rgb) {
        XSetWindowAttributes attrs{};
        attrs.background_pixel = rgb;
        attrs.override_redirect = True;
        attrs.event_mask = ButtonPressMask | ButtonReleaseMask | KeyPressMask | ExposureMask | StructureNotifyMask;
        Window win = XCreateWindow(dpy, DefaultRootWindow(dpy), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                                   CopyFromParent, InputOutput, CopyFromParent,
                                   CWBackPixel | CWOverrideRedirect | CWEventMask, &attrs);
        XMapRaised(dpy, win);
        waitEvent(dpy, [&](XEvent& ev) { return ev.type == Expose && ev.xexpose.window == win; });
        XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
        XSync(dpy, False);
        return win;
    }

    Atom atom(const char* name) { return XInternAtom(dpy, name, False); }

    // The customer copies in this program.
    void takeClipboard(Window win) {
        XSetSelectionOwner(dpy, atom("CLIPBOARD"), win, CurrentTime);
        XSync(dpy, False);
    }

    Display* const dpy;
};

class X11Desktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!xvfb.display().empty()) {
            auto desk = openX11Desktop(xvfb.display());
            ASSERT_TRUE(desk) << desk.error().message();
            desktop = *desk;
            client = std::make_unique<xClient>(xvfb.display());
            ASSERT_NE(client->dpy, nullptr);
            // The pointer out of the way of what the tests look at.
            XWarpPointer(client->dpy, None, DefaultRootWindow(client->dpy), 0, 0, 0, 0, screenW - 1, screenH - 1);
            XSync(client->dpy, False);
            return;
        }
        GTEST_SKIP() << "X11-Tests übersprungen: " << xvfb.skipReason();
    }
    void TearDown() override {
        if (desktop) desktop->Close();
    }

    static std::array<std::uint8_t, 3> bgr(const Frame& f, std::int64_t x, std::int64_t y) {
        const std::uint8_t* p = &f.Pix[static_cast<std::size_t>(4 * (y * f.W + x))];
        return {p[0], p[1], p[2]};
    }

    test::Xvfb xvfb{screenW, screenH};
    std::shared_ptr<Desktop> desktop;
    std::unique_ptr<xClient> client;
};

constexpr std::array<std::uint8_t, 3> red = {0, 0, 255};
constexpr std::array<std::uint8_t, 3> green = {0, 255, 0};
constexpr std::array<std::uint8_t, 3> blue = {255, 0, 0};

TEST_F(X11Desktop, MonitorsComeFromRandrPrimaryFirst) {
    auto one = desktop->Monitors();
    ASSERT_TRUE(one) << one.error().message();
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ((*one)[0].W, screenW);
    EXPECT_EQ((*one)[0].H, screenH);
    EXPECT_TRUE((*one)[0].Primary);

    // A second monitor, made the primary one, comes first.
    XRRMonitorInfo* extra = XRRAllocateMonitor(client->dpy, 0);
    extra->name = client->atom("RECHTS-1");
    extra->x = 640;
    extra->width = 640;
    extra->height = 400;
    extra->mwidth = 100;
    extra->mheight = 60;
    extra->primary = True;
    XRRSetMonitor(client->dpy, DefaultRootWindow(client->dpy), extra);
    XRRFreeMonitors(extra);
    XSync(client->dpy, False);

    auto two = desktop->Monitors();
    ASSERT_TRUE(two) << two.error().message();
    ASSERT_EQ(two->size(), 2u);
    EXPECT_EQ((*two)[0], (Monitor{.Index = 0, .Name = "RECHTS-1", .X = 640, .Y = 0, .W = 640, .H = 400, .Primary = true}));
    EXPECT_EQ((*two)[1].Index, 1);
    EXPECT_FALSE((*two)[1].Primary);
}

TEST_F(X11Desktop, CaptureHoldsTheWindowsPixels) {
    client->window(100, 50, 200, 100, 0xFF0000);
    Window inner = client->window(200, 50, 100, 100, 0x00FF00);
    (void)inner;

    Frame f;
    const Monitor m{.X = 90, .Y = 40, .W = 300, .H = 200};
    ASSERT_TRUE(desktop->Capture(m, f));
    ASSERT_EQ(f.W, 300);
    ASSERT_EQ(f.H, 200);
    ASSERT_EQ(f.Stride, 1200);
    EXPECT_EQ(bgr(f, 10, 10), red);     // (100, 50): the red window's corner
    EXPECT_EQ(bgr(f, 109, 109), red);   // (199, 149)
    EXPECT_EQ(bgr(f, 110, 10), green);  // (200, 50): the green one on top
    EXPECT_EQ(bgr(f, 209, 109), green);
    EXPECT_NE(bgr(f, 9, 9), red);  // outside both
    EXPECT_NE(bgr(f, 210, 10), green);

    // A rectangle beyond the screen, on any side, fails and leaves the
    // frame as it was.
    const FramePixels before = f.Pix;
    for (const Monitor& beyond : {Monitor{.X = screenW - 10, .Y = 0, .W = 300, .H = 200},
                                  Monitor{.X = 0, .Y = screenH - 10, .W = 300, .H = 200},
                                  Monitor{.X = 0, .Y = -10, .W = 300, .H = 200}}) {
        EXPECT_FALSE(desktop->Capture(beyond, f)) << beyond.X << "," << beyond.Y;
        EXPECT_EQ(f.Pix, before) << beyond.X << "," << beyond.Y;
    }
    auto invalid = desktop->Capture(Monitor{.W = 0, .H = 10}, f);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().message(), desktopmsg::InvalidMonitor);
    EXPECT_FALSE(desktop->SecureDesktop());
}

// Gives `win` an 8 x 8 cursor, all foreground (red), hotspot (3, 2).
void defineRedCursor(Display* dpy, Window win) {
    Pixmap bits = XCreatePixmap(dpy, win, 8, 8, 1);
    GC gc = XCreateGC(dpy, bits, 0, nullptr);
    XSetForeground(dpy, gc, 1);
    XFillRectangle(dpy, bits, gc, 0, 0, 8, 8);
    XColor fg{.pixel = 0, .red = 0xFFFF, .green = 0, .blue = 0, .flags = DoRed | DoGreen | DoBlue};
    XColor bg{};
    Cursor cursor = XCreatePixmapCursor(dpy, bits, bits, &fg, &bg, 3, 2);
    XDefineCursor(dpy, win, cursor);
    XFreeGC(dpy, gc);
    XFreePixmap(dpy, bits);
}

// A blue 400 x 300 window at the screen's corner with the red cursor, the
// pointer at (100, 80) in it.
Window blueWindowWithRedCursor(xClient& client) {
    Window win = client.window(0, 0, 400, 300, 0x0000FF);
    defineRedCursor(client.dpy, win);
    XWarpPointer(client.dpy, None, win, 0, 0, 0, 0, 100, 80);
    XSync(client.dpy, False);
    return win;
}

TEST_F(X11Desktop, CursorIsDrawnAtPointerMinusHotspot) {
    blueWindowWithRedCursor(*client);

    Frame f;
    ASSERT_TRUE(desktop->Capture(Monitor{.X = 50, .Y = 50, .W = 100, .H = 100}, f));
    // Cursor from (97, 78) to (104, 85) in screen terms; frame origin (50, 50).
    EXPECT_EQ(bgr(f, 47, 28), red);
    EXPECT_EQ(bgr(f, 54, 35), red);
    EXPECT_EQ(bgr(f, 46, 28), blue);
    EXPECT_EQ(bgr(f, 55, 35), blue);
    EXPECT_EQ(bgr(f, 47, 27), blue);
    EXPECT_EQ(bgr(f, 54, 36), blue);
}

// Captures into the same frame bring in only what changed since the last
// one; after every kind of change the frame must equal a whole new capture
// (made by a second desktop, so that the first one's history stays).
TEST_F(X11Desktop, RepeatedCapturesIntoOneFrameFollowEveryChange) {
    auto reference = openX11Desktop(xvfb.display());
    ASSERT_TRUE(reference);
    Window win = blueWindowWithRedCursor(*client);
    const Monitor m{.X = 0, .Y = 0, .W = 400, .H = 300};
    Frame f;
    ASSERT_TRUE(desktop->Capture(m, f));
    const std::uint8_t* const buffer = f.Pix.data();

    GC gc = XCreateGC(client->dpy, win, 0, nullptr);
    struct change {
        const char* what;
        std::function<void()> make;
    };
    const change changes[] = {
        {"nichts", [] {}},
        {"Zeiger bewegt", [&] { XWarpPointer(client->dpy, None, win, 0, 0, 0, 0, 300, 200); }},
        {"Streifen gemalt", [&] {
             XSetForeground(client->dpy, gc, 0x00FF00);
             XFillRectangle(client->dpy, win, gc, 20, 150, 300, 7);
         }},
        {"Fenster darüber", [&] { client->window(350, 10, 100, 40, 0xFF0000); }},
        {"Streifen durch den Zeiger", [&] {
             XSetForeground(client->dpy, gc, 0xFFFF00);
             XFillRectangle(client->dpy, win, gc, 290, 199, 30, 2);
         }},
        {"Zeiger bewegt, Streifen durch alte und neue Stelle", [&] {
             XWarpPointer(client->dpy, None, win, 0, 0, 0, 0, 120, 100);
             XSetForeground(client->dpy, gc, 0x00FFFF);
             XFillRectangle(client->dpy, win, gc, 0, 203, 400, 1);
             XFillRectangle(client->dpy, win, gc, 100, 99, 50, 2);
         }},
        {"Zeiger halb über dem Rand", [&] { XWarpPointer(client->dpy, None, win, 0, 0, 0, 0, 398, 298); }},
        {"alles neu", [&] {
             XSetForeground(client->dpy, gc, 0x123456);
             XFillRectangle(client->dpy, win, gc, 0, 0, 400, 300);
         }},
    };
    for (const change& c : changes) {
        c.make();
        XSync(client->dpy, False);
        ASSERT_TRUE(desktop->Capture(m, f)) << c.what;
        Frame whole;
        ASSERT_TRUE((*reference)->Capture(m, whole)) << c.what;
        EXPECT_EQ(f.Pix.data(), buffer) << c.what;
        EXPECT_TRUE(f.Pix == whole.Pix) << c.what;
    }
    // The pointer left the old place: no trace of the cursor there.
    EXPECT_EQ(bgr(f, 97, 78), (std::array<std::uint8_t, 3>{0x56, 0x34, 0x12}));

    // Another rectangle into the same frame (of another size, which makes a
    // new shared image), and a new frame, come whole.
    const Monitor other{.X = 100, .Y = 100, .W = 320, .H = 240};
    ASSERT_TRUE(desktop->Capture(other, f));
    Frame whole;
    ASSERT_TRUE((*reference)->Capture(other, whole));
    EXPECT_TRUE(f.Pix == whole.Pix);
    Frame fresh;
    ASSERT_TRUE(desktop->Capture(other, fresh));
    EXPECT_TRUE(fresh.Pix == whole.Pix);
    XFreeGC(client->dpy, gc);
    (*reference)->Close();
}

// How many attach the shared-memory segment of `bytes` bytes that this
// process made; -1 once it is gone. Segments marked for removal are still
// listed while attached.
int attachments(std::size_t bytes) {
    std::ifstream list("/proc/sysvipc/shm");
    std::string line;
    std::getline(list, line);
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        long long key = 0, id = 0, size = 0, cpid = 0, lpid = 0, nattch = 0;
        std::string perms;
        fields >> key >> id >> perms >> size >> cpid >> lpid >> nattch;
        if (cpid == getpid() && static_cast<std::size_t>(size) == bytes) return static_cast<int>(nattch);
    }
    return -1;
}

bool waitForAttachments(std::size_t bytes, int want) {
    const auto deadline = std::chrono::steady_clock::now() + eventLimit;
    while (attachments(bytes) != want) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The frame holds the server's shared memory; closing the desktop detaches
// the server, while the frame's pixels stay readable until the frame goes.
TEST_F(X11Desktop, FramesKeepTheirPixelsAfterTheDesktopClosed) {
    client->window(0, 0, 333, 111, 0x00FF00);
    const Monitor m{.W = 333, .H = 111};  // a size no other segment here has
    const std::size_t bytes = 4 * 333 * 111;
    auto f = std::make_unique<Frame>();
    ASSERT_TRUE(desktop->Capture(m, *f));
    ASSERT_NE(f->Pix.lender(), nullptr) << "Rahmen liegt nicht im gemeinsamen Speicher";
    EXPECT_EQ(attachments(bytes), 2);  // this process and the server

    desktop->Close();
    desktop.reset();
    ASSERT_TRUE(waitForAttachments(bytes, 1));
    EXPECT_EQ(bgr(*f, 0, 0), green);
    EXPECT_EQ(bgr(*f, 332, 110), green);
    Frame kept = *f;
    f.reset();
    EXPECT_EQ(attachments(bytes), -1);
    EXPECT_EQ(bgr(kept, 332, 110), green);
}

// A frame the desktop filled may be filled by another desktop or resized
// before it comes back; then it holds something else than this desktop left
// there, and the next capture must bring the whole picture.
TEST_F(X11Desktop, FrameChangedElsewhereComesBackWhole) {
    auto reference = openX11Desktop(xvfb.display());
    ASSERT_TRUE(reference);
    Window win = blueWindowWithRedCursor(*client);
    const Monitor m{.X = 0, .Y = 0, .W = 400, .H = 300};
    SyntheticDesktop synthetic(std::vector<Monitor>{m});
    struct between {
        const char* what;
        std::function<void(Frame&)> make;
    };
    const between cases[] = {
        {"synthetischer Desktop, gleiche Größe", [&](Frame& f) { ASSERT_TRUE(synthetic.Capture(m, f)); }},
        {"zweiter X11-Desktop", [&](Frame& f) { ASSERT_TRUE((*reference)->Capture(m, f)); }},
        {"Ensure auf andere Größe", [](Frame& f) { f.Ensure(200, 300); }},
        {"Pix.resize", [](Frame& f) { f.Pix.resize(10); }},
    };
    for (const between& c : cases) {
        Frame f;
        // Twice: the first capture of a desktop reads everything anyway.
        ASSERT_TRUE(desktop->Capture(m, f)) << c.what;
        ASSERT_TRUE(desktop->Capture(m, f)) << c.what;
        c.make(f);
        // The pointer moves, so a frame wrongly taken as current would keep
        // what was written into it apart from the cursor's rows.
        XWarpPointer(client->dpy, None, win, 0, 0, 0, 0, 150 + 10 * (&c - cases), 120);
        XSync(client->dpy, False);
        ASSERT_TRUE(desktop->Capture(m, f)) << c.what;
        Frame whole;
        ASSERT_TRUE((*reference)->Capture(m, whole)) << c.what;
        EXPECT_EQ(f.W, 400) << c.what;
        EXPECT_TRUE(f.Pix == whole.Pix) << c.what;
    }
    (*reference)->Close();
}

TEST_F(X11Desktop, ClickWheelAndKeysArriveInTheWindow) {
    Window win = client->window(100, 100, 300, 200, 0xFFFFFF);
    const Monitor m{.X = 100, .Y = 100, .W = 300, .H = 200};
    ASSERT_TRUE(desktop->Input(InputEvent{.T = "md", .X = 30, .Y = 40, .B = 2}, m));
    ASSERT_TRUE(desktop->Input(InputEvent{.T = "mu", .X = 30, .Y = 40, .B = 2}, m));
    ASSERT_TRUE(desktop->Input(InputEvent{.T = "md", .X = 10, .Y = 10, .B = 7}, m));  // only moves
    ASSERT_TRUE(desktop->Input(InputEvent{.T = "wh", .DY = 240}, m));
    ASSERT_TRUE(desktop->Input(InputEvent{.T = "wh", .DX = -60}, m));
    ASSERT_TRUE(desktop->Input(InputEvent{.T = "wh", .DX = -60}, m));
    ASSERT_TRUE(desktop->Input(InputEvent{.T = "kd", .C = "KeyA"}, m));
    ASSERT_TRUE(desktop->Input(InputEvent{.T = "ku", .C = "KeyA"}, m));
    ASSERT_TRUE(desktop->Input(InputEvent{.T = "kd", .C = "KeinName"}, m));
    ASSERT_TRUE(desktop->Input(InputEvent{.T = "xyz"}, m));

    std::vector<std::string> seen;
    waitEvent(client->dpy, [&](XEvent& ev) {
        if (ev.type == ButtonPress && ev.xbutton.window == win) {
            seen.push_back("b" + std::to_string(ev.xbutton.button) + "@" + std::to_string(ev.xbutton.x_root) + "," +
                           std::to_string(ev.xbutton.y_root));
        } else if (ev.type == KeyPress) {
            seen.push_back("k" + std::to_string(ev.xkey.keycode));
        }
        return seen.size() == 5;
    });
    // Right button at (130, 140), two notches down where the pointer was
    // moved last, one notch left from two halves, KeyA (evdev 30 + 8).
    EXPECT_EQ(seen, (std::vector<std::string>{"b3@130,140", "b5@110,110", "b5@110,110", "b6@110,110", "k38"}));
}

// A wheel amount of any size turns at most 100 notches per event, so one
// message cannot keep the desktop worker clicking; a sum of such amounts
// neither overflows nor carries more than that into the next event.
TEST_F(X11Desktop, HugeWheelAmountsTurnAtMostOneHundredNotches) {
    Window win = client->window(100, 100, 300, 200, 0xFFFFFF);
    const Monitor m{.X = 100, .Y = 100, .W = 300, .H = 200};
    ASSERT_TRUE(desktop->Input(InputEvent{.T = "mm", .X = 10, .Y = 10}, m));
    const std::int64_t huge = std::numeric_limits<std::int64_t>::max();
    ASSERT_TRUE(desktop->Input(InputEvent{.T = "wh", .DY = huge}, m));
    ASSERT_TRUE(desktop->Input(InputEvent{.T = "wh", .DY = huge}, m));
    ASSERT_TRUE(desktop->Input(InputEvent{.T = "wh", .DX = std::numeric_limits<std::int64_t>::min()}, m));
    ASSERT_TRUE(desktop->Input(InputEvent{.T = "kd", .C = "KeyA"}, m));  // marks the end

    std::map<unsigned, int> presses;
    ASSERT_TRUE(waitEvent(client->dpy, [&](XEvent& ev) {
        if (ev.type == ButtonPress && ev.xbutton.window == win) ++presses[ev.xbutton.button];
        return ev.type == KeyPress;
    }));
    EXPECT_EQ(presses, (std::map<unsigned, int>{{5, 200}, {6, 100}}));
}

// Positions from the technician are any 64-bit values: they wrap into the
// screen's 32 bits as on Windows (UBSan caught the overflowing sum).
TEST_F(X11Desktop, PointerPositionsAtTheLimitsOfSixtyFourBits) {
    const Monitor m{.X = 100, .Y = 100, .W = 300, .H = 200};
    for (const std::int64_t v : {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}) {
        ASSERT_TRUE(desktop->Input(InputEvent{.T = "mm", .X = v, .Y = v}, m)) << v;
    }
    ASSERT_TRUE(desktop->Input(InputEvent{.T = "mm", .X = 5, .Y = 7}, m));
    Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(client->dpy, DefaultRootWindow(client->dpy), &root, &child, &x, &y, &wx, &wy, &mask);
    EXPECT_EQ(x, 105);
    EXPECT_EQ(y, 107);
}

// The character of a key event as the receiving program sees it.
char32_t typedChar(XKeyEvent& ev) {
    KeySym sym = NoSymbol;
    char buf[8];
    XLookupString(&ev, buf, sizeof buf, &sym, nullptr);
    if (sym == XK_Return) return U'\n';
    if (sym >= 0x01000000) return static_cast<char32_t>(sym - 0x01000000);
    if (sym == XK_EuroSign) return U'€';
    return static_cast<char32_t>(sym);
}

TEST_F(X11Desktop, TypedTextArrivesAlsoWhereTheLayoutLacksACharacter) {
    client->window(100, 100, 300, 200, 0xFFFFFF);
    // "ä", "€" and "ł" are not on the server's default (US) layout.
    const std::u32string expected = U"aB1\näü€ł ä";
    ASSERT_TRUE(desktop->TypeText("aB1\r\näü€ł ä"));

    std::u32string got;
    waitEvent(client->dpy, [&](XEvent& ev) {
        if (ev.type != KeyPress) return false;
        KeySym plain = XLookupKeysym(&ev.xkey, 0);
        if (IsModifierKey(plain)) return false;
        got += typedChar(ev.xkey);
        return got.size() == expected.size();
    });
    EXPECT_EQ(got, expected);

    // The borrowed keys carry nothing again once the desktop has closed.
    desktop->Close();
    const KeyCode code = XKeysymToKeycode(client->dpy, 0x01000142);
    EXPECT_NE(code, 0);
    // Asked of the server each time, past any mapping the client caches.
    auto carriesNothing = [&] {
        int perCode = 0;
        KeySym* syms = XGetKeyboardMapping(client->dpy, code, 1, &perCode);
        const bool none = std::all_of(syms, syms + perCode, [](KeySym s) { return s == NoSymbol; });
        XFree(syms);
        return none;
    };
    bool returned = carriesNothing();
    for (int i = 0; i < 50 && !returned; ++i) {
        waitEvent(client->dpy, [&](XEvent& ev) { return ev.type == MappingNotify; }, {}, 100ms);
        returned = carriesNothing();
    }
    EXPECT_TRUE(returned);
}

// A long text stops at the next character once the desktop closes: the
// customer's programs get no more input after the session has ended.
TEST_F(X11Desktop, CloseStopsALongTextAtTheNextCharacter) {
    client->window(100, 100, 300, 200, 0xFFFFFF);
    const std::string text(2000, 'a');
    auto typing = std::async(std::launch::async, [&] { return desktop->TypeText(text); });
    ASSERT_TRUE(waitEvent(client->dpy, [](XEvent& ev) { return ev.type == KeyPress; }));
    desktop->Close();
    EXPECT_FALSE(typing.get());
    int presses = 1;
    waitEvent(client->dpy, [&](XEvent& ev) {
        if (ev.type == KeyPress) ++presses;
        return false;
    }, {}, 500ms);
    EXPECT_LT(presses, 2000);
}

// The character of the next key typed into the test window, as the server
// maps the key now: a client's cached map may lag behind a key remapped by
// another connection.
char32_t nextTyped(Display* dpy) {
    KeySym sym = NoSymbol;
    waitEvent(dpy, [&](XEvent& ev) {
        if (ev.type != KeyPress) return false;
        int perCode = 0;
        KeySym* syms = XGetKeyboardMapping(dpy, static_cast<KeyCode>(ev.xkey.keycode), 1, &perCode);
        sym = syms != nullptr && perCode > 0 ? syms[0] : NoSymbol;
        if (syms != nullptr) XFree(syms);
        return !IsModifierKey(sym);
    });
    return static_cast<char32_t>(sym >= 0x01000000 ? sym - 0x01000000 : sym);
}

// Two sessions on one display borrow different keys: neither remaps a key
// that the other's characters are on, and the first to close leaves the
// other's keys alone.
TEST_F(X11Desktop, TwoDesktopsOnOneDisplayBorrowDifferentKeys) {
    client->window(100, 100, 300, 200, 0xFFFFFF);
    auto other = openX11Desktop(xvfb.display());
    ASSERT_TRUE(other) << other.error().message();
    // None of these is on the server's default (US) layout.
    const std::pair<Desktop*, const char*> steps[] = {
        {desktop.get(), "ł"}, {other->get(), "ä"}, {desktop.get(), "ś"}, {other->get(), "ä"}};
    for (const auto& [typist, text] : steps) {
        ASSERT_TRUE(typist->TypeText(text));
        ASSERT_EQ(nextTyped(client->dpy), decodeUtf8(text).rune) << text;
    }
    desktop->Close();
    ASSERT_TRUE((*other)->TypeText("ä"));
    EXPECT_EQ(nextTyped(client->dpy), U'ä');
    (*other)->Close();
}

// ---- clipboard --------------------------------------------------------------

// Answers requests for `offers` (target -> type and data) as the owner of
// CLIPBOARD until `done` is ready.
template <class T>
T serveUntil(xClient& c, const std::map<Atom, std::pair<Atom, std::string>>& offers, std::future<T> done) {
    const Atom targets = c.atom("TARGETS");
    const auto deadline = std::chrono::steady_clock::now() + eventLimit;
    while (done.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < deadline) {
        if (XPending(c.dpy) == 0) {
            pollfd p{.fd = ConnectionNumber(c.dpy), .events = POLLIN};
            poll(&p, 1, 10);
            continue;
        }
        XEvent ev;
        XNextEvent(c.dpy, &ev);
        if (ev.type != SelectionRequest) continue;
        const XSelectionRequestEvent& req = ev.xselectionrequest;
        XSelectionEvent reply{.type = SelectionNotify, .requestor = req.requestor, .selection = req.selection,
                              .target = req.target, .property = None, .time = req.time};
        if (req.target == targets) {
            std::vector<Atom> list;
            for (const auto& [target, offer] : offers) list.push_back(target);
            XChangeProperty(c.dpy, req.requestor, req.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
            reply.property = req.property;
        } else if (auto it = offers.find(req.target); it != offers.end()) {
            XChangeProperty(c.dpy, req.requestor, req.property, it->second.first, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(it->second.second.data()),
                            static_cast<int>(it->second.second.size()));
            reply.property = req.property;
        }
        XSendEvent(c.dpy, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(c.dpy);
    }
    return done.get();
}

// Asks the clipboard's owner for `target`; the type and bytes it gave.
std::pair<Atom, std::string> request(xClient& c, Window win, Atom target) {
    const Atom clipboard = c.atom("CLIPBOARD");
    const Atom prop = c.atom("TEST_CLIP");
    XConvertSelection(c.dpy, clipboard, target, prop, win, CurrentTime);
    bool given = false;
    waitEvent(c.dpy, [&](XEvent& ev) {
        if (ev.type != SelectionNotify) return false;
        given = ev.xselection.property != None;
        return true;
    });
    if (!given) return {None, {}};
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(c.dpy, win, prop, 0, 1 << 20, True, AnyPropertyType, &type, &format, &n, &after, &data);
    std::string out(reinterpret_cast<char*>(data), n * (format / 8));
    XFree(data);
    return {type, out};
}

TEST_F(X11Desktop, ClipboardTextBothWays) {
    Window win = client->window(0, 0, 10, 10, 0);
    const std::uint32_t seq0 = desktop->ClipboardSeq();
    ASSERT_TRUE(desktop->SetClipboard("Grüße aus der Ferne"));
    const std::uint32_t seq1 = desktop->ClipboardSeq();
    EXPECT_NE(seq1, seq0);
    EXPECT_EQ(request(*client, win, client->atom("UTF8_STRING")),
              std::make_pair(client->atom("UTF8_STRING"), std::string("Grüße aus der Ferne")));
    auto own = desktop->GetClipboard();
    ASSERT_TRUE(own);
    EXPECT_EQ(*own, "Grüße aus der Ferne");

    client->takeClipboard(win);
    const Atom utf8 = client->atom("UTF8_STRING");
    auto text = serveUntil(*client, {{utf8, {utf8, "Straße ✓"}}},
                           std::async(std::launch::async, [&] { return desktop->GetClipboard(); }));
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, "Straße ✓");
    EXPECT_NE(desktop->ClipboardSeq(), seq1);
    auto noFiles = serveUntil(*client, {{utf8, {utf8, "x"}}},
                              std::async(std::launch::async, [&] { return desktop->ClipboardFiles(); }));
    ASSERT_TRUE(noFiles);
    EXPECT_TRUE(noFiles->empty());
}

TEST_F(X11Desktop, ClipboardFileListsBothWays) {
    Window win = client->window(0, 0, 10, 10, 0);
    ASSERT_TRUE(desktop->SetClipboardFiles({"/tmp/a b.txt", "/tmp/Überblick"}));
    const auto list = request(*client, win, client->atom("text/uri-list"));
    EXPECT_EQ(list.second, "file:///tmp/a%20b.txt\r\nfile:///tmp/%C3%9Cberblick\r\n");
    EXPECT_EQ(request(*client, win, client->atom("x-special/gnome-copied-files")).second,
              "copy\nfile:///tmp/a%20b.txt\nfile:///tmp/%C3%9Cberblick");
    auto empty = desktop->SetClipboardFiles({});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message(), desktopmsg::NoFiles);

    client->takeClipboard(win);
    const Atom uris = client->atom("text/uri-list");
    auto files = serveUntil(*client, {{uris, {uris, "# kopiert\r\nfile:///home/kunde/Bericht%202.pdf\r\nhttp://x/y\r\nfile:///etc/hosts\r\n"}}},
                            std::async(std::launch::async, [&] { return desktop->ClipboardFiles(); }));
    ASSERT_TRUE(files) << files.error().message();
    EXPECT_EQ(*files, (std::vector<std::string>{"/home/kunde/Bericht 2.pdf", "/etc/hosts"}));
}

TEST_F(X11Desktop, ClipboardRefusesTooMuchEitherWay) {
    EXPECT_FALSE(desktop->SetClipboard(std::string(maxSelectionBytes + 1, 'x')));

    // An owner that starts the piecewise transfer for big data is refused
    // rather than followed without bound.
    Window win = client->window(0, 0, 10, 10, 0);
    client->takeClipboard(win);
    const Atom utf8 = client->atom("UTF8_STRING");
    auto text = serveUntil(*client, {{utf8, {client->atom("INCR"), std::string(4, '\xff')}}},
                           std::async(std::launch::async, [&] { return desktop->GetClipboard(); }));
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message(), "Zwischenablage: zu groß");
}

// Hands `data` (UTF8_STRING) over piecewise, as owners of big selections
// do (INCR): announces `announced` bytes, then writes the next piece of at
// most `piece` bytes each time the requestor has deleted the last one,
// until an empty piece ends it; all until `done` is ready.
template <class T>
T servePieces(xClient& c, const std::string& data, std::uint32_t announced, std::size_t piece, std::future<T> done) {
    const Atom utf8 = c.atom("UTF8_STRING");
    Window requestor = None;
    Atom property = None;
    std::size_t sent = 0;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + 4 * eventLimit;
    while (done.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < deadline) {
        if (XPending(c.dpy) == 0) {
            pollfd p{.fd = ConnectionNumber(c.dpy), .events = POLLIN};
            poll(&p, 1, 10);
            continue;
        }
        XEvent ev;
        XNextEvent(c.dpy, &ev);
        if (ev.type == SelectionRequest && ev.xselectionrequest.target == utf8) {
            const XSelectionRequestEvent& req = ev.xselectionrequest;
            requestor = req.requestor;
            property = req.property;
            XSelectInput(c.dpy, requestor, PropertyChangeMask);
            const long size = announced;
            XChangeProperty(c.dpy, requestor, property, c.atom("INCR"), 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&size), 1);
            XSelectionEvent reply{.type = SelectionNotify, .requestor = requestor, .selection = req.selection,
                                  .target = req.target, .property = property, .time = req.time};
            XSendEvent(c.dpy, requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
            XFlush(c.dpy);
        } else if (ev.type == PropertyNotify && ev.xproperty.window == requestor && ev.xproperty.atom == property &&
                   ev.xproperty.state == PropertyDelete && !ended) {
            const std::string next = data.substr(sent, piece);
            sent += next.size();
            ended = next.empty();
            XChangeProperty(c.dpy, requestor, property, utf8, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(next.data()), static_cast<int>(next.size()));
            XFlush(c.dpy);
        }
    }
    return done.get();
}

TEST_F(X11Desktop, BigClipboardTextArrivesInPiecesUpToTheCap) {
    std::string big;
    for (int i = 0; big.size() < 300'000; ++i) big += "Zeile " + std::to_string(i) + ": Grüße, äöü ✓\n";
    struct pieceCase {
        const char* what;
        std::string data;
        std::uint32_t announced;
        std::size_t piece;
        std::optional<std::string> error;
    };
    const pieceCase cases[] = {
        {"300 kB in 64-kB-Stücken", big, static_cast<std::uint32_t>(big.size()), 64 << 10, std::nullopt},
        {"mehr als angekündigt und mehr als 16 MiB", std::string(maxSelectionBytes + 1, 'x'), 1000, 1 << 20,
         "Zwischenablage: zu groß"},
        {"mehr als 16 MiB angekündigt", "x", maxSelectionBytes + 1, 1, "Zwischenablage: zu groß"},
    };
    Window win = client->window(0, 0, 10, 10, 0);
    for (const pieceCase& c : cases) {
        client->takeClipboard(win);
        auto text = servePieces(*client, c.data, c.announced, c.piece,
                                std::async(std::launch::async, [&] { return desktop->GetClipboard(); }));
        if (c.error) {
            ASSERT_FALSE(text) << c.what;
            EXPECT_EQ(text.error().message(), *c.error) << c.what;
        } else {
            ASSERT_TRUE(text) << c.what << ": " << text.error().message();
            EXPECT_EQ(*text, c.data) << c.what;
        }
    }
}

TEST_F(X11Desktop, AfterCloseOperationsFailButTheSequenceStays) {
    const std::uint32_t seq = desktop->ClipboardSeq();
    desktop->Close();
    desktop->Close();
    Frame f;
    auto capture = desktop->Capture(Monitor{.W = 10, .H = 10}, f);
    ASSERT_FALSE(capture);
    EXPECT_EQ(capture.error().message(), desktopmsg::Closed);
    EXPECT_TRUE(f.Pix.empty());
    auto clip = desktop->GetClipboard();
    ASSERT_FALSE(clip);
    EXPECT_EQ(clip.error().message(), desktopmsg::ClipboardClosed);
    EXPECT_FALSE(desktop->SecureDesktop());
    EXPECT_EQ(desktop->ClipboardSeq(), seq);
}

TEST_F(X11Desktop, OpenChoosesTheX11DesktopWhereTheDisplayAnswers) {
    struct choice {
        std::optional<std::string> display, desktopVariable;
        bool synthetic;
    };
    const choice cases[] = {
        {xvfb.display(), std::nullopt, false},
        {xvfb.display(), "synthetic", true},
        {std::nullopt, std::nullopt, true},
        {":4711", std::nullopt, true},  // no server there
    };
    for (const choice& c : cases) {
        test::ScopedEnv display("DISPLAY", c.display);
        test::ScopedEnv variable("ORLO_DESKTOP", c.desktopVariable);
        auto desk = Open();
        ASSERT_TRUE(desk);
        EXPECT_EQ(dynamic_cast<SyntheticDesktop*>(desk->get()) != nullptr, c.synthetic) << c.display.value_or("-");
        auto monitors = (*desk)->Monitors();
        ASSERT_TRUE(monitors);
        EXPECT_EQ((*monitors)[0].W, c.synthetic ? 1280 : screenW);
        EXPECT_EQ((*monitors)[0].H, c.synthetic ? 720 : screenH);
        (*desk)->Close();
    }
}

TEST(X11Keycodes, EveryKeyOfTheMapHasItsOwnKeycode) {
    std::map<KeyCode, std::string_view> seen;
    for (const auto& [name, k] : keyMap) {
        const auto code = x11Keycode(name);
        ASSERT_TRUE(code) << name;
        EXPECT_TRUE(seen.emplace(*code, name).second) << name << " und " << seen[*code];
    }
    // Spot checks against the evdev codes + 8.
    EXPECT_EQ(x11Keycode("Escape"), 9);
    EXPECT_EQ(x11Keycode("ControlRight"), 105);
    EXPECT_EQ(x11Keycode("ArrowUp"), 111);
    EXPECT_EQ(x11Keycode("IntlBackslash"), 94);
    EXPECT_EQ(x11Keycode("MetaLeft"), 133);
    EXPECT_EQ(x11Keycode("Nix"), std::nullopt);
}

}  // namespace
}  // namespace orlo
