#include "agent/desktop/keymap.hpp"

#include <gtest/gtest.h>

namespace orlo {
namespace {

TEST(KeyMap, HoldsEveryKeyOnceWithItsKind) {
    EXPECT_EQ(keyMap.size(), 119u);
    int byScan = 0, extended = 0, byVirtualKey = 0;
    for (const auto& [name, k] : keyMap) {
        if (k.vk != 0) {
            ++byVirtualKey;
            EXPECT_EQ(k.scan, 0) << name;
            EXPECT_FALSE(k.ext) << name;
        } else if (k.ext) {
            ++extended;
        } else {
            ++byScan;
        }
    }
    EXPECT_EQ(byScan, 87);
    EXPECT_EQ(extended, 19);
    EXPECT_EQ(byVirtualKey, 13);
}

TEST(KeyMap, Entries) {
    struct Case {
        const char* name;
        key want;
    };
    const Case cases[] = {
        {"Escape", {.scan = 0x01}},
        {"Digit0", {.scan = 0x0B}},
        {"Digit9", {.scan = 0x0A}},
        {"KeyA", {.scan = 0x1E}},
        {"KeyP", {.scan = 0x19}},
        {"KeyM", {.scan = 0x32}},
        {"F10", {.scan = 0x44}},
        {"F11", {.scan = 0x57}},
        {"ScrollLock", {.scan = 0x46}},
        {"NumLock", {.scan = 0x45, .ext = true}},
        {"Enter", {.scan = 0x1C}},
        {"NumpadEnter", {.scan = 0x1C, .ext = true}},
        {"Slash", {.scan = 0x35}},
        {"NumpadDivide", {.scan = 0x35, .ext = true}},
        {"AltRight", {.scan = 0x38, .ext = true}},
        {"ArrowLeft", {.scan = 0x4B, .ext = true}},
        {"ContextMenu", {.scan = 0x5D, .ext = true}},
        {"IntlYen", {.scan = 0x7D}},
        {"AudioVolumeUp", {.vk = 0xAF}},
        {"Pause", {.vk = 0x13}},
        {"F13", {.vk = 0x7C}},
        {"MediaTrackPrevious", {.vk = 0xB1}},
    };
    for (const Case& c : cases) {
        auto it = keyMap.find(c.name);
        ASSERT_NE(it, keyMap.end()) << c.name;
        EXPECT_EQ(it->second, c.want) << c.name;
    }
}

TEST(KeyMap, LookupIsExact) {
    for (const char* name : {"keya", "KEYA", "Key A", "F16", ""}) EXPECT_FALSE(keyMap.contains(name)) << name;
}

}  // namespace
}  // namespace orlo
