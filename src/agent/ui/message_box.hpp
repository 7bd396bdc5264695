// Message boxes of the agent. Each runs on an operating-system thread of its
// own, with its own message queue, independent of the caller and of the
// windows; it has no owner window, stays on top and comes to the foreground.
// Defined on Windows only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/clock.hpp"

namespace orlo {

// Shows `text` under the caption "Orlo Support", with the error or the
// information icon, waits until it is dismissed and returns the box's result.
int Message(std::string_view text, bool isError);

// Asks `question` with Yes and No under the caption "Orlo Support" and waits
// for the answer; true only for Yes.
bool confirm(std::string_view question);

// Runs `call` on a new operating-system thread, waits for it and returns its
// result: for message boxes and other blocking calls that need a thread and
// message queue of their own.
std::uintptr_t onOwnThread(std::function<std::uintptr_t()> call);

// `text` as UTF-16 for a Windows call (c_str() is NUL-terminated). A text
// with a NUL character is cut there.
std::u16string u16(std::string_view text);

// Asks whether technician `name` may connect; No is the default button. True
// only for Yes: No, the box closing by itself after `limit` and every other
// outcome refuse. Blocks the caller for the whole question. Without
// MessageBoxTimeoutW on the system the box waits without a limit.
bool askConsent(const std::string& name, Duration limit);

// Shows a notice about an ended session on a thread of its own and returns at
// once; the box closes by itself after 60 seconds where the system allows.
void notify(const std::string& text);

}  // namespace orlo
