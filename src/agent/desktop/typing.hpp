// How a text becomes keystrokes: through the customer's keyboard layout where
// it has a key for a character, as Unicode input where it has none.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orlo {

// One keystroke: a virtual key (injected by the scan code the layout gives
// it) or, with `unicode`, one UTF-16 unit.
struct stroke {
    bool unicode = false;
    std::uint16_t code = 0;
    bool up = false;

    bool operator==(const stroke&) const = default;
};

// Every "\r\n" replaced by "\n"; a lone "\r" stays.
std::string normalizeLineBreaks(std::string_view text);

// The strokes that type code point c. `vkKeyScan` answers like VkKeyScanW:
// the virtual key in the low byte, the shift state (0x01 Shift, 0x02 Ctrl,
// 0x04 Alt) in the high byte, -1 or a low byte of 0xFF when the layout has
// no key for c. Line feed and tab press Enter and Tab.
std::vector<stroke> strokesFor(char32_t c, const std::function<std::int16_t(char16_t)>& vkKeyScan);

}  // namespace orlo
