// Typing a text on the X11 desktop: each character through the key that the
// customer's layout has for it (with Shift where the layout puts it there),
// and through a borrowed keycode, mapped to the character for the time being,
// where the layout has none.

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "agent/desktop/desktop_x11.hpp"
#include "agent/desktop/typing.hpp"
#include "base/utf.hpp"

namespace orlo {
namespace {

// Latin-1 characters have keysyms of their own value, everything else the
// Unicode keysym range.
KeySym keysymFor(char32_t c) {
    if (c == U'\n' || c == U'\r') return XK_Return;
    if (c == U'\t') return XK_Tab;
    if (c == U'\b') return XK_BackSpace;
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;
    return 0x01000000 + c;
}

// The keysym a layout may carry instead of the Unicode one.
KeySym legacyKeysym(char32_t c) {
    return c == 0x20AC ? XK_EuroSign : NoSymbol;
}

struct layoutKey {
    KeyCode code = 0;
    bool shift = false;
};

// The key of the layout's first group that gives `sym`, unshifted preferred.
std::optional<layoutKey> findKey(Display* dpy, KeySym sym) {
    int minCode = 0, maxCode = 0, perCode = 0;
    XDisplayKeycodes(dpy, &minCode, &maxCode);
    KeySym* map = XGetKeyboardMapping(dpy, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode);
    if (map == nullptr) return std::nullopt;
    std::optional<layoutKey> found;
    for (int level = 0; level < std::min(perCode, 2) && !found; ++level) {
        for (int code = minCode; code <= maxCode; ++code) {
            if (map[(code - minCode) * perCode + level] == sym) {
                found = layoutKey{.code = static_cast<KeyCode>(code), .shift = level == 1};
                break;
            }
        }
    }
    XFree(map);
    return found;
}

std::vector<KeyCode> keysWithoutSymbols(Display* dpy) {
    int minCode = 0, maxCode = 0, perCode = 0;
    XDisplayKeycodes(dpy, &minCode, &maxCode);
    std::vector<KeyCode> out;
    KeySym* map = XGetKeyboardMapping(dpy, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode);
    if (map == nullptr) return out;
    for (int code = minCode; code <= maxCode; ++code) {
        const KeySym* row = map + (code - minCode) * perCode;
        if (std::all_of(row, row + perCode, [](KeySym s) { return s == NoSymbol; })) out.push_back(static_cast<KeyCode>(code));
    }
    XFree(map);
    return out;
}

// What `code` carries now, asked of the server.
KeySym currentKeysym(Display* dpy, KeyCode code) {
    int perCode = 0;
    KeySym* syms = XGetKeyboardMapping(dpy, code, 1, &perCode);
    if (syms == nullptr) return NoSymbol;
    const KeySym sym = perCode > 0 ? syms[0] : NoSymbol;
    XFree(syms);
    return sym;
}

void setKeysym(Display* dpy, KeyCode code, KeySym sym) {
    KeySym both[2] = {sym, sym};
    XChangeKeyboardMapping(dpy, code, 2, both, 1);
}

// The keycodes that the desktops of this process have borrowed, per display:
// two sessions on one display must never remap each other's keys.
class keyLoans {
public:
    static keyLoans& process() {
        static keyLoans* loans = new keyLoans;  // desktops may close while the process ends
        return *loans;
    }
    bool claim(const std::string& display, KeyCode code) {
        std::lock_guard lock(mu_);
        return lent_[display].insert(code).second;
    }
    void release(const std::string& display, KeyCode code) {
        std::lock_guard lock(mu_);
        lent_[display].erase(code);
    }

private:
    std::mutex mu_;
    std::map<std::string, std::set<KeyCode>> lent_;
};

}  // namespace

// A key that already carries `sym` for this desktop, then a spare key no
// other desktop of the process holds, then this desktop's least recently
// used one. A key of ours whose symbol someone else changed is not ours any
// more: it is forgotten, never remapped.
KeyCode x11Screen::borrowKey(KeySym sym) {
    const std::string display = DisplayString(dpy);
    auto forget = [&](KeyCode code) {
        borrowed.erase(code);
        std::erase(borrowOrder, code);
        keyLoans::process().release(display, code);
    };
    for (const auto& [code, carried] : borrowed) {
        if (carried != sym) continue;
        if (currentKeysym(dpy, code) != sym) {
            forget(code);
            break;
        }
        std::erase(borrowOrder, code);
        borrowOrder.push_back(code);
        return code;
    }
    KeyCode code = 0;
    for (KeyCode spare : keysWithoutSymbols(dpy)) {
        if (keyLoans::process().claim(display, spare)) {
            code = spare;
            break;
        }
    }
    while (code == 0 && !borrowOrder.empty()) {
        // The longest unused one; its character was typed long ago.
        const KeyCode oldest = borrowOrder.front();
        if (currentKeysym(dpy, oldest) == borrowed[oldest]) {
            code = oldest;
            borrowOrder.erase(borrowOrder.begin());
        } else {
            forget(oldest);
        }
    }
    if (code == 0) return 0;
    setKeysym(dpy, code, sym);
    // Clients learn the new mapping from the notification that precedes the
    // key event, so the mapping stays until the desktop closes or the key is
    // needed for another character.
    XSync(dpy, False);
    borrowed[code] = sym;
    borrowOrder.push_back(code);
    return code;
}

void x11Screen::returnBorrowedKeys() {
    const std::string display = DisplayString(dpy);
    for (const auto& [code, sym] : borrowed) {
        if (currentKeysym(dpy, code) == sym) setKeysym(dpy, code, NoSymbol);
        keyLoans::process().release(display, code);
    }
    borrowed.clear();
    borrowOrder.clear();
    XSync(dpy, False);
}

Status x11Screen::typeChar(char32_t c) {
    const KeySym sym = keysymFor(c);
    auto key = findKey(dpy, sym);
    if (!key && legacyKeysym(c) != NoSymbol) key = findKey(dpy, legacyKeysym(c));
    if (!key) {
        const KeyCode code = borrowKey(sym);
        if (code == 0) return fail("keine freie Taste für das Zeichen");
        key = layoutKey{.code = code};
    }
    const KeyCode shift = XKeysymToKeycode(dpy, XK_Shift_L);
    if (key->shift && shift != 0) XTestFakeKeyEvent(dpy, shift, True, CurrentTime);
    XTestFakeKeyEvent(dpy, key->code, True, CurrentTime);
    XTestFakeKeyEvent(dpy, key->code, False, CurrentTime);
    if (key->shift && shift != 0) XTestFakeKeyEvent(dpy, shift, False, CurrentTime);
    return {};
}

Status x11Screen::typeText(std::string_view text) {
    const std::string normal = normalizeLineBreaks(text);
    std::string_view rest = normal;
    takeXError();
    while (!rest.empty()) {
        if (closing && closing()) return fail(std::string(desktopmsg::Closed));
        const DecodedRune r = decodeUtf8(rest);
        rest.remove_prefix(r.size);
        if (auto st = typeChar(r.rune); !st) return st;
    }
    XSync(dpy, False);
    if (const int err = takeXError(); err != 0) return fail("XTest: X-Fehler " + std::to_string(err));
    return {};
}

}  // namespace orlo
