// Mouse and keyboard injection on the desktop worker. Keys go by hardware
// scan code so that the customer's own layout decides the character; text
// goes through that layout where it has a key and as Unicode where not.
#include "agent/desktop/desktop_windows.hpp"
#include "agent/desktop/keymap.hpp"
#include "agent/desktop/typing.hpp"
#include "base/win_error.hpp"
#include "base/utf.hpp"

namespace orlo {
namespace {

// Pause after each typed character, so that programs reading the keyboard
// slowly do not lose or reorder keys.
constexpr auto typingPause = std::chrono::milliseconds(4);

INPUT keyboardRecord(WORD vk, WORD scan, DWORD flags) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.wScan = scan;
    in.ki.dwFlags = flags;
    return in;
}

INPUT mouseRecord(DWORD data, DWORD flags) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.mouseData = data;
    in.mi.dwFlags = flags;
    return in;
}

// Windows ignores wVk in scan-code records; Wine derives the key from wVk
// alone, so the virtual key goes along as well.
WORD virtualKeyOf(const key& k) {
    const UINT code = k.ext ? (0xE000u | k.scan) : k.scan;
    return static_cast<WORD>(sys::MapVirtualKeyW(code, MAPVK_VSC_TO_VK_EX));
}

}  // namespace

Status winDesktop::Input(const InputEvent& ev, const Monitor& m) {
    return do_([&] { return input(ev, m); });
}

Status winDesktop::input(const InputEvent& ev, const Monitor& m) {
    syncDesktop(false);
    if (secure) return fail(ErrSecureDesktop);
    if (ev.T.size() != 2) return {};

    if (ev.T == inputtype::KeyDown || ev.T == inputtype::KeyUp) {
        auto it = keyMap.find(ev.C);
        if (it == keyMap.end()) return {};
        const key& k = it->second;
        const DWORD up = ev.T == inputtype::KeyUp ? KEYEVENTF_KEYUP : 0;
        std::vector<INPUT> list;
        if (k.vk != 0) {
            list.push_back(keyboardRecord(k.vk, 0, up));
        } else {
            const DWORD flags = KEYEVENTF_SCANCODE | (k.ext ? KEYEVENTF_EXTENDEDKEY : 0) | up;
            list.push_back(keyboardRecord(virtualKeyOf(k), k.scan, flags));
        }
        return sendInputs(list);
    }

    const bool down = ev.T == inputtype::MouseDown;
    if (ev.T == inputtype::MouseMove || down || ev.T == inputtype::MouseUp) {
        calls_.setCursorPos(screenCoordinate(ev.X, m.X), screenCoordinate(ev.Y, m.Y));
        if (ev.T == inputtype::MouseMove) return {};
        DWORD flag = 0;
        switch (ev.B) {
        case 0: flag = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP; break;
        case 1: flag = down ? MOUSEEVENTF_MIDDLEDOWN : MOUSEEVENTF_MIDDLEUP; break;
        case 2: flag = down ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP; break;
        default: return {};
        }
        // No move and no absolute flag: the click lands where the pointer is.
        std::vector<INPUT> list{mouseRecord(0, flag)};
        return sendInputs(list);
    }

    if (ev.T == inputtype::Wheel) {
        std::vector<INPUT> list;
        // Positive DY scrolls towards the user, which the system counts as
        // negative. Amounts go through unscaled (one notch is 120).
        if (ev.DY != 0) list.push_back(mouseRecord(static_cast<DWORD>(0u - static_cast<std::uint64_t>(ev.DY)), MOUSEEVENTF_WHEEL));
        if (ev.DX != 0) list.push_back(mouseRecord(static_cast<DWORD>(static_cast<std::uint64_t>(ev.DX)), MOUSEEVENTF_HWHEEL));
        return sendInputs(list);
    }
    return {};
}

Status winDesktop::TypeText(std::string_view text) {
    const std::string normalized = normalizeLineBreaks(text);
    return do_([&] { return typeText(normalized); });
}

Status winDesktop::typeText(std::string_view text) {
    syncDesktop(true);
    if (secure) return fail(ErrSecureDesktop);
    while (!text.empty()) {
        // A long text takes seconds; closing the desktop must not wait for
        // the rest of it.
        if (reqs.quitting()) return fail(std::string(desktopmsg::Closed));
        const DecodedRune r = decodeUtf8(text);
        text.remove_prefix(r.size);
        std::vector<INPUT> list;
        for (const stroke& s : strokesFor(r.rune, calls_.vkKeyScan)) {
            list.push_back(s.unicode ? unicodeIn(s.code, s.up) : keyIn(s.code, s.up));
        }
        if (Status st = sendInputs(list); !st) return st;
        calls_.pause(typingPause);
    }
    return {};
}

Status winDesktop::sendInputs(std::vector<INPUT>& list) {
    if (list.empty()) return {};
    if (calls_.sendInput(static_cast<UINT>(list.size()), list.data()) == 0) return fail(lastWinError("SendInput"));
    return {};
}

INPUT winDesktop::keyIn(WORD vk, bool up) {
    const auto scan = static_cast<WORD>(sys::MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    // vk rides along for Wine, as in Input.
    return keyboardRecord(vk, scan, KEYEVENTF_SCANCODE | (up ? KEYEVENTF_KEYUP : 0));
}

INPUT winDesktop::unicodeIn(WORD unit, bool up) {
    return keyboardRecord(0, unit, KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0));
}

}  // namespace orlo
