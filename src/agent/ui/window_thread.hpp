// Private to the agent's windows (included only by *_windows.cpp): what every
// window shares, the toolkit's and the share viewer's alike. Each window
// lives on a thread of its own, with its own message loop.
#pragma once

#include <windows.h>

#include <functional>

#include "base/signal.hpp"

namespace orlo::winui {

// Starts a window's thread. `body` makes the window; once it exists, `body`
// fires `ready` and runs the message loop; when it cannot be made, `body`
// just returns. Returns after `ready` fired or the thread ended, so a failed
// creation returns with `done` already set. `done` fires when the thread
// ends, before `body` is released: whoever owns `done` stays alive as long as
// `body` holds it.
void startWindowThread(std::function<void(OnceSignal& ready)> body, OnceSignal& done);

// Dispatches the thread's messages until WM_QUIT (or a failed GetMessageW).
void runMessageLoop();

// The program's icon "APP", or the standard application icon without one.
HICON appIcon(HINSTANCE module);

}  // namespace orlo::winui
