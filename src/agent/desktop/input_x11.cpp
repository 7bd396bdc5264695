// Pointer, wheel and key input on the X11 desktop through XTest. Keys go by
// their physical position (evdev code), so the customer's layout decides the
// character, as with the scan codes on Windows.

#include <algorithm>
#include <cstdlib>

#include "agent/desktop/desktop_x11.hpp"
#include "agent/desktop/keymap.hpp"

namespace orlo {
namespace {

// Linux input event codes of the keys that set-1 scan codes do not give
// directly: extended keys and those sent by virtual-key code on Windows.
std::optional<std::uint16_t> evdevCode(const key& k) {
    if (k.vk != 0) {
        switch (k.vk) {
            case 0x13: return 119;  // Pause
            case 0xAD: return 113;  // Mute
            case 0xAE: return 114;  // VolumeDown
            case 0xAF: return 115;  // VolumeUp
            case 0xB3: return 164;  // PlayPause
            case 0x7C: return 183;  // F13
            case 0x7D: return 184;  // F14
            case 0x7E: return 185;  // F15
            case 0xA6: return 158;  // Back
            case 0xA7: return 159;  // Forward
            case 0xB7: return 140;  // Calc (LaunchApp2)
            case 0xB0: return 163;  // NextSong
            case 0xB1: return 165;  // PreviousSong
            default: return std::nullopt;
        }
    }
    if (k.ext) {
        switch (k.scan) {
            case 0x45: return 69;   // NumLock
            case 0x1C: return 96;   // KPEnter
            case 0x1D: return 97;   // RightCtrl
            case 0x35: return 98;   // KPSlash
            case 0x37: return 99;   // SysRq
            case 0x38: return 100;  // RightAlt
            case 0x47: return 102;  // Home
            case 0x48: return 103;  // Up
            case 0x49: return 104;  // PageUp
            case 0x4B: return 105;  // Left
            case 0x4D: return 106;  // Right
            case 0x4F: return 107;  // End
            case 0x50: return 108;  // Down
            case 0x51: return 109;  // PageDown
            case 0x52: return 110;  // Insert
            case 0x53: return 111;  // Delete
            case 0x5B: return 125;  // LeftMeta
            case 0x5C: return 126;  // RightMeta
            case 0x5D: return 127;  // Compose (context menu)
            default: return std::nullopt;
        }
    }
    // Plain set-1 codes up to F12 are the evdev codes themselves.
    if (k.scan == 0x73) return 89;   // RO
    if (k.scan == 0x7D) return 124;  // Yen
    if (k.scan >= 0x01 && k.scan <= 0x58) return k.scan;
    return std::nullopt;
}

constexpr std::int64_t notch = 120;
// X has no wheel amount: each notch is a button press and release. One event
// turns at most this many notches per axis, so a huge amount from the
// technician cannot keep the desktop worker clicking for ages.
constexpr std::int64_t maxNotches = 100;

// Clicks of one wheel axis: whole notches of the amount plus what was left
// over before; the rest stays for the next event.
void turnWheel(Display* dpy, std::int64_t amount, std::int64_t& rest, unsigned back, unsigned forward) {
    if (amount == 0) return;
    constexpr std::int64_t limit = maxNotches * notch;
    rest = std::clamp(rest + std::clamp(amount, -limit, limit), -limit, limit);
    const std::int64_t clicks = rest / notch;
    rest -= clicks * notch;
    const unsigned button = clicks < 0 ? back : forward;
    for (std::int64_t i = 0; i < std::llabs(clicks); ++i) {
        XTestFakeButtonEvent(dpy, button, True, CurrentTime);
        XTestFakeButtonEvent(dpy, button, False, CurrentTime);
    }
}

}  // namespace

std::optional<KeyCode> x11Keycode(std::string_view name) {
    const auto it = keyMap.find(name);
    if (it == keyMap.end()) return std::nullopt;
    const auto code = evdevCode(it->second);
    if (!code) return std::nullopt;
    return static_cast<KeyCode>(*code + 8);
}

Status x11Screen::input(const InputEvent& ev, const Monitor& m) {
    const std::string_view t = ev.T;
    takeXError();
    if (t == inputtype::MouseMove || t == inputtype::MouseDown || t == inputtype::MouseUp) {
        XTestFakeMotionEvent(dpy, DefaultScreen(dpy), screenCoordinate(ev.X, m.X), screenCoordinate(ev.Y, m.Y), CurrentTime);
        if (t != inputtype::MouseMove && ev.B >= 0 && ev.B <= 2) {
            XTestFakeButtonEvent(dpy, static_cast<unsigned>(ev.B + 1), t == inputtype::MouseDown, CurrentTime);
        }
    } else if (t == inputtype::Wheel) {
        // X buttons 4/5 scroll up/down, 6/7 left/right.
        turnWheel(dpy, ev.DY, wheelRestY, 4, 5);
        turnWheel(dpy, ev.DX, wheelRestX, 6, 7);
    } else if (t == inputtype::KeyDown || t == inputtype::KeyUp) {
        const auto code = x11Keycode(ev.C);
        if (!code) return {};
        XTestFakeKeyEvent(dpy, *code, t == inputtype::KeyDown, CurrentTime);
    } else {
        return {};
    }
    XSync(dpy, False);
    if (const int err = takeXError(); err != 0) return fail("XTest: X-Fehler " + std::to_string(err));
    return {};
}

}  // namespace orlo
