// The physical keys a technician can press, by the code names that web
// browsers report for keyboard events ("KeyA", "ControlLeft", "NumpadEnter").
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>

namespace orlo {

// One key of the PC keyboard. Most keys are injected by their set-1 scan code
// so that the customer's own layout decides the character; media and a few
// special keys have no dependable scan code and go by virtual-key code.
struct key {
    std::uint16_t scan = 0;  // set-1 scan code; 0 for keys sent by virtual key
    bool ext = false;        // sent with the extended-key flag
    std::uint16_t vk = 0;    // non-zero: sent by this virtual-key code instead

    bool operator==(const key&) const = default;
};

// Code name to key; built once at start and read-only afterwards. Lookups
// are exact (case counts).
extern const std::unordered_map<std::string_view, key> keyMap;

}  // namespace orlo
