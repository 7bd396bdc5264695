// e2e_target_window_x11: the X client that the X11 end-to-end run looks at,
// clicks into and types into; the counterpart of target_window_windows.cpp,
// with the same lines on standard input and output (target_window.mjs), on
// the X server that DISPLAY names.
//
// A top-level window of a solid colour holds one white entry field. The
// field takes the keyboard focus when clicked and shows what is typed into
// it; the program reports every click, the field's text after each key, the
// window's pixels as the screen shows them (read from the root window, apart
// from any capture of the agent) and the CLIPBOARD selection, which it can
// also take over as another program of the customer would.
//
// With --monitors=N it first splits the screen into N RandR monitors side by
// side (the first primary) and puts the window on the last one.
//
// One thread: standard input and the X connection are polled together, as
// Xlib without XInitThreads wants.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Where the window and its field sit, on its monitor; the driver learns them
// from "ready".
int clientX = 160;
constexpr int clientY = 120;
constexpr int clientW = 640;
constexpr int clientH = 360;
constexpr int editX = 40;  // the field's inside, relative to the window
constexpr int editY = 40;
constexpr int editW = 320;
constexpr int editH = 32;
constexpr int editBorder = 1;
constexpr unsigned long firstColor = 0xD030A0;

Display* dpy = nullptr;
Window win = 0;
Window edit = 0;
GC textGc = nullptr;
unsigned long background = firstColor;
std::u32string typed;
Atom clipboard, utf8, targets, property;
std::string owned;  // what we offer while we own CLIPBOARD
bool owning = false;

void emit(const std::string& line) {
    const std::string out = line + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// UTF-8 text as a JSON string: the text stays UTF-8, controls are escaped.
std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", c);
            out += buf;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

std::string hexColor(unsigned long rgb) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%06lX", rgb & 0xFFFFFF);
    return buf;
}

std::string jsonRect(int x, int y, int w, int h) {
    return "{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + ",\"w\":" + std::to_string(w) +
           ",\"h\":" + std::to_string(h) + "}";
}

std::string base64(const std::vector<std::uint8_t>& data) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::size_t n = data.size();
    std::string out;
    out.reserve((n + 2) / 3 * 4);
    for (std::size_t i = 0; i < n; i += 3) {
        const std::uint32_t v = std::uint32_t{data[i]} << 16 | (i + 1 < n ? std::uint32_t{data[i + 1]} << 8 : 0) |
                                (i + 2 < n ? std::uint32_t{data[i + 2]} : 0);
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += i + 1 < n ? alphabet[v >> 6 & 63] : '=';
        out += i + 2 < n ? alphabet[v & 63] : '=';
    }
    return out;
}

std::string typedUtf8() {
    std::string out;
    for (const char32_t c : typed) appendUtf8(out, c);
    return out;
}

// The field's text in the server's built-in "fixed" font (Latin-1), each
// glyph drawn four times a pixel apart: strokes two pixels wide stay dark
// through JPEG, where one-pixel strokes turn grey.
void drawText() {
    XClearWindow(dpy, edit);
    std::string latin1;
    for (const char32_t c : typed) latin1 += c <= 0xFF ? static_cast<char>(c) : '?';
    for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
            XDrawString(dpy, edit, textGc, 6 + dx, 22 + dy, latin1.data(), static_cast<int>(latin1.size()));
        }
    }
    XSync(dpy, False);
}

// The character of a key press as a text field takes it; 0 for none.
//
// The key's symbols are asked of the server for every key: the agent maps
// characters that the layout lacks onto spare keys just before it presses
// them, and Xlib's own copy of the keymap does not reliably catch up before
// the key arrives once it uses XKB (a client that looks its keys up at once
// may see nothing on such a key).
char32_t charOf(const XKeyEvent& ev, bool& erase) {
    int perCode = 0;
    KeySym* syms = XGetKeyboardMapping(dpy, static_cast<KeyCode>(ev.keycode), 1, &perCode);
    if (syms == nullptr) return 0;
    KeySym sym = syms[0];
    if ((ev.state & ShiftMask) != 0) {
        KeySym lower = NoSymbol, upper = NoSymbol;
        XConvertCase(syms[0], &lower, &upper);
        sym = perCode > 1 && syms[1] != NoSymbol ? syms[1] : upper;
    }
    XFree(syms);
    erase = sym == XK_BackSpace;
    if ((sym >= 0x20 && sym <= 0x7E) || (sym >= 0xA0 && sym <= 0xFF)) return static_cast<char32_t>(sym);
    if (sym >= 0x01000100 && sym <= 0x0110FFFF) return static_cast<char32_t>(sym - 0x01000000);
    if (sym == XK_EuroSign) return U'€';
    return 0;
}

// The window's inside as the screen shows it, read from the root window:
// what any program that captures the screen sees there, as top-down BGRX.
void reportSnapshot() {
    XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), clientX, clientY, clientW, clientH, AllPlanes, ZPixmap);
    if (img == nullptr) {
        std::fputs("snap: XGetImage fehlgeschlagen\n", stderr);
        return;
    }
    std::vector<std::uint8_t> bgrx(static_cast<std::size_t>(clientW) * clientH * 4);
    for (int y = 0; y < clientH; ++y) {
        for (int x = 0; x < clientW; ++x) {
            const unsigned long p = XGetPixel(img, x, y);
            std::uint8_t* px = &bgrx[(static_cast<std::size_t>(y) * clientW + x) * 4];
            px[0] = p & 0xFF;
            px[1] = p >> 8 & 0xFF;
            px[2] = p >> 16 & 0xFF;
        }
    }
    XDestroyImage(img);
    emit("{\"ev\":\"snap\",\"x\":" + std::to_string(clientX) + ",\"y\":" + std::to_string(clientY) +
         ",\"w\":" + std::to_string(clientW) + ",\"h\":" + std::to_string(clientH) + ",\"bgrx\":\"" + base64(bgrx) + "\"}");
}

// Answers another client's request for the selection we own.
void answer(const XSelectionRequestEvent& req) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = req.requestor;
    reply.selection = req.selection;
    reply.target = req.target;
    reply.time = req.time;
    reply.property = None;
    const Atom prop = req.property != None ? req.property : req.target;
    if (owning && req.selection == clipboard && req.target == targets) {
        Atom list[] = {targets, utf8};
        XChangeProperty(dpy, req.requestor, prop, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(list), 2);
        reply.property = prop;
    } else if (owning && req.selection == clipboard && req.target == utf8) {
        XChangeProperty(dpy, req.requestor, prop, utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(owned.data()), static_cast<int>(owned.size()));
        reply.property = prop;
    }
    XSendEvent(dpy, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(dpy);
}

void handle(XEvent& ev) {
    switch (ev.type) {
    case Expose:
        if (ev.xexpose.window == edit && ev.xexpose.count == 0) drawText();
        break;
    case ButtonPress:
        if (ev.xbutton.button != Button1) break;
        // Click to focus, as a window manager would give it.
        if (ev.xbutton.window == edit) XSetInputFocus(dpy, edit, RevertToParent, CurrentTime);
        emit("{\"ev\":\"click\",\"x\":" + std::to_string(ev.xbutton.x_root) + ",\"y\":" + std::to_string(ev.xbutton.y_root) +
             ",\"edit\":" + (ev.xbutton.window == edit ? "true" : "false") + "}");
        break;
    case KeyPress: {
        bool erase = false;
        const char32_t c = charOf(ev.xkey, erase);
        if (erase && !typed.empty()) {
            typed.pop_back();
        } else if (c != 0) {
            typed += c;
        } else {
            break;
        }
        drawText();
        emit("{\"ev\":\"text\",\"text\":" + jsonString(typedUtf8()) + "}");
        break;
    }
    case SelectionRequest:
        answer(ev.xselectionrequest);
        break;
    case SelectionClear:
        if (ev.xselectionclear.selection == clipboard) owning = false;
        break;
    default:
        break;
    }
}

// Handles events until one satisfies `done` or two seconds have passed.
bool waitFor(const std::function<bool(XEvent&)>& done) {
    for (int waited = 0; waited < 2000;) {
        while (XPending(dpy) > 0) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (done(ev)) return true;
            handle(ev);
        }
        pollfd p{.fd = ConnectionNumber(dpy), .events = POLLIN, .revents = 0};
        poll(&p, 1, 20);
        waited += 20;
    }
    return false;
}

void clipError(const char* call) {
    emit(std::string("{\"ev\":\"clip-error\",\"call\":\"") + call + "\",\"error\":0}");
}

void reportClipboard() {
    XDeleteProperty(dpy, win, property);
    XConvertSelection(dpy, clipboard, utf8, property, win, CurrentTime);
    bool given = false;
    if (!waitFor([&](XEvent& ev) {
            if (ev.type != SelectionNotify || ev.xselection.requestor != win) return false;
            given = ev.xselection.property != None;
            return true;
        })) {
        clipError("XConvertSelection");
        return;
    }
    std::string text;
    if (given) {
        Atom type = None;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy, win, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &n, &after, &data) !=
            Success) {
            clipError("XGetWindowProperty");
            return;
        }
        if (data != nullptr && format == 8) text.assign(reinterpret_cast<char*>(data), n);
        if (data != nullptr) XFree(data);
    }
    emit("{\"ev\":\"clip\",\"text\":" + jsonString(text) + "}");
}

void copyText(const std::string& text) {
    XSetSelectionOwner(dpy, clipboard, win, CurrentTime);
    if (XGetSelectionOwner(dpy, clipboard) != win) {
        clipError("XSetSelectionOwner");
        return;
    }
    owned = text;
    owning = true;
    emit("{\"ev\":\"copied\",\"text\":" + jsonString(text) + "}");
}

void setColor(unsigned long rgb) {
    background = rgb;
    XSetWindowBackground(dpy, win, rgb);
    XClearWindow(dpy, win);
    XSync(dpy, False);
    emit("{\"ev\":\"color\",\"color\":\"" + hexColor(background) + "\"}");
}

// Runs one command line of the driver.
void command(const std::string& line) {
    if (line.rfind("color ", 0) == 0 && line.size() == 12) {
        setColor(std::strtoul(line.c_str() + 6, nullptr, 16));
    } else if (line == "snap") {
        reportSnapshot();
    } else if (line == "clip") {
        reportClipboard();
    } else if (line.rfind("copy ", 0) == 0) {
        copyText(line.substr(5));
    }
}

}  // namespace

// Splits the screen into `count` RandR monitors of equal width side by side
// and moves the window onto the last. The first takes the screen's output,
// so the monitor that RandR made for that output gives way to it. False when
// RandR does not end up with `count` monitors.
bool splitScreen(int count) {
    const int scr = DefaultScreen(dpy);
    const Window root = DefaultRootWindow(dpy);
    const int w = DisplayWidth(dpy, scr) / count;
    XRRScreenResources* res = XRRGetScreenResources(dpy, root);
    if (res == nullptr || res->noutput < 1) return false;
    for (int i = 0; i < count; ++i) {
        XRRMonitorInfo* m = XRRAllocateMonitor(dpy, i == 0 ? 1 : 0);
        if (m == nullptr) return false;
        if (i == 0) m->outputs[0] = res->outputs[0];
        m->name = XInternAtom(dpy, ("E2E-" + std::to_string(i + 1)).c_str(), False);
        m->primary = i == 0;
        m->x = i * w;
        m->y = 0;
        m->width = w;
        m->height = DisplayHeight(dpy, scr);
        m->mwidth = w / 4;
        m->mheight = DisplayHeight(dpy, scr) / 4;
        XRRSetMonitor(dpy, root, m);
        XRRFreeMonitors(m);
    }
    XRRFreeScreenResources(res);
    int n = 0;
    XRRMonitorInfo* now = XRRGetMonitors(dpy, root, True, &n);
    if (now != nullptr) XRRFreeMonitors(now);
    clientX += (count - 1) * w;
    return n == count;
}

int main(int argc, char** argv) {
    dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) {
        std::fputs("XOpenDisplay: keine Verbindung (DISPLAY?)\n", stderr);
        return 1;
    }
    const int scr = DefaultScreen(dpy);
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!arg.starts_with("--monitors=")) continue;
        if (!splitScreen(std::atoi(argv[i] + 11))) {
            std::fputs("RandR-Monitore lassen sich nicht setzen\n", stderr);
            return 1;
        }
    }
    if (DefaultDepth(dpy, scr) != 24) {
        std::fputs("Bildschirm braucht 24 Bit Farbtiefe\n", stderr);
        return 1;
    }
    clipboard = XInternAtom(dpy, "CLIPBOARD", False);
    utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    targets = XInternAtom(dpy, "TARGETS", False);
    property = XInternAtom(dpy, "E2E_CLIP", False);

    // No window manager runs on the test's screen: the window stays where
    // it is put, and only this program gives the keyboard focus.
    XSetWindowAttributes attrs{};
    attrs.background_pixel = background;
    attrs.event_mask = ButtonPressMask;
    win = XCreateWindow(dpy, DefaultRootWindow(dpy), clientX, clientY, clientW, clientH, 0, CopyFromParent, InputOutput,
                        CopyFromParent, CWBackPixel | CWEventMask, &attrs);
    attrs.background_pixel = WhitePixel(dpy, scr);
    attrs.border_pixel = BlackPixel(dpy, scr);
    attrs.event_mask = ButtonPressMask | KeyPressMask | ExposureMask;
    edit = XCreateWindow(dpy, win, editX - editBorder, editY - editBorder, editW, editH, editBorder, CopyFromParent,
                         InputOutput, CopyFromParent, CWBackPixel | CWBorderPixel | CWEventMask, &attrs);
    XStoreName(dpy, win, "Orlo E2E Ziel");
    textGc = XCreateGC(dpy, edit, 0, nullptr);
    XSetForeground(dpy, textGc, BlackPixel(dpy, scr));
    XMapWindow(dpy, edit);
    XMapRaised(dpy, win);
    if (!waitFor([](XEvent& ev) { return ev.type == Expose && ev.xexpose.window == edit; })) {
        std::fputs("Fenster erscheint nicht\n", stderr);
        return 1;
    }
    drawText();
    emit("{\"ev\":\"ready\",\"client\":" + jsonRect(clientX, clientY, clientW, clientH) +
         ",\"edit\":" + jsonRect(clientX + editX, clientY + editY, editW, editH) + ",\"color\":\"" + hexColor(background) +
         "\"}");

    std::string pending;
    for (;;) {
        while (XPending(dpy) > 0) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            handle(ev);
        }
        pollfd fds[2] = {{.fd = STDIN_FILENO, .events = POLLIN, .revents = 0}, {.fd = ConnectionNumber(dpy), .events = POLLIN, .revents = 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents & (POLLHUP | POLLERR)) return 1;
        if (fds[0].revents == 0) continue;
        char buf[4096];
        const ssize_t got = read(STDIN_FILENO, buf, sizeof buf);
        // The end of input ends the program, and the window with it.
        if (got <= 0) break;
        pending.append(buf, static_cast<std::size_t>(got));
        for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            command(line);
        }
    }
    XFreeGC(dpy, textGc);
    XDestroyWindow(dpy, win);
    XCloseDisplay(dpy);
    return 0;
}
