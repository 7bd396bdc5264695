// The small Win32 toolkit beneath the agent's windows (the quick-mode dialog
// and the session banner): one window class, a top-level window whose
// controls are laid out in code, without resources, and scaled to the system
// DPI. Every window lives on a thread of its own with its own message loop.
// Its close box never closes it: only destroy() does.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/signal.hpp"

namespace orlo {

// What a window shows when it is made.
struct layout {
    std::string title;
    // The small corner banner instead of the centred dialog.
    bool banner = false;
    // The first texts of the four controls; the banner has no `big` control.
    std::string top, big, small, button;
};

// One top-level window and its controls, shared by its owner and the
// window's own thread.
struct window {
    // 0 when creation failed; then every control is 0 too. Written by the
    // window's thread before newWindow returns.
    HWND hwnd = nullptr;
    HWND top = nullptr, big = nullptr, small = nullptr, button = nullptr;

    std::mutex mu;  // guards onButton
    std::function<void()> onButton;
    // Run on a thread of its own when the user asks to close the window.
    std::function<void()> onClose;
    // Set once the window's thread has ended (at once when creation failed).
    OnceSignal done;

    // New button text and click callback (empty: clicks do nothing). Any
    // thread.
    void setButton(std::string_view text, std::function<void()> onButton);
    // Closes the window and waits until its thread has ended. Any thread but
    // the window's own.
    void destroy();
};

// Makes and shows a window on a new thread and returns once it exists or its
// creation failed (hwnd 0). The callbacks may be empty; each click and close
// request runs its callback on a new thread.
std::shared_ptr<window> newWindow(std::function<void()> onButton, std::function<void()> onClose, layout l);

// newWindow at a given scale instead of the system's: lets the geometry be
// checked at any DPI on a system that has only one.
std::shared_ptr<window> newWindowScaled(std::function<void()> onButton, std::function<void()> onClose, layout l,
                                        double scale);

// Sets the text of a control or top-level window; nothing for handle 0. Any
// thread.
void setText(HWND control, std::string_view text);

// The scale of device-independent pixels (1/96 inch) on this system: 1.0
// when the system cannot tell.
double dpiScale();
// The scale for a DPI value as GetDpiForSystem reports it (0: unknown).
double scaleForDpi(unsigned dpi);
// A length of device-independent pixels at `scale`, truncated.
int sc(int v, double scale);

// Where the controls of a layout go, in device-independent pixels.
struct controlBox {
    int x, y, w, h;
};
struct windowGeometry {
    int clientW, clientH;
    controlBox top;
    bool hasBig;
    controlBox big, small, button;
};
windowGeometry geometryOf(bool banner);

// Character heights of the three fonts, in device-independent pixels.
inline constexpr int kNormalFont = 15;
inline constexpr int kTopFont = 17;
inline constexpr int kBigFont = 40;

// The button's control id, the private message that destroys a window, and
// the colour of the `big` text.
inline constexpr int kButtonId = 100;
inline constexpr UINT kDestroyMessage = WM_APP + 1;
inline constexpr COLORREF kBigTextColor = RGB(224, 106, 16);

}  // namespace orlo

#endif
