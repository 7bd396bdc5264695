// Helpers for the checks of the agent's windows under Wine: reading what a
// window shows, finding and answering message boxes, reading screen pixels.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/eventually.hpp"

namespace orlo::uitest {

using test::eventually;

// True when `what` stays false for `period`.
bool staysFalse(const std::function<bool()>& what, std::chrono::milliseconds period = std::chrono::milliseconds(300));

std::string textOf(HWND hwnd);

// Position and size of a control relative to its parent's client area.
RECT childRect(HWND control);

// The character height (LOGFONT lfHeight) of a control's font.
int fontHeight(HWND control);

// An open message box of a process, by default this one.
struct messageBox {
    HWND hwnd;
    std::string caption;
    std::string text;
    DWORD thread;
};
std::vector<messageBox> openBoxes(DWORD pid = GetCurrentProcessId());
// Waits until `n` boxes are open and returns them; fewer when time runs out.
std::vector<messageBox> waitForBoxes(std::size_t n, DWORD pid = GetCurrentProcessId());
// Presses the button `id` (IDOK, IDYES, IDNO) of a box.
void press(HWND box, int id);
// Answers every box that is still open when it goes, so that a failed check
// does not leave a thread waiting for one.
struct answerOpenBoxes {
    answerOpenBoxes() = default;
    answerOpenBoxes(const answerOpenBoxes&) = delete;
    answerOpenBoxes& operator=(const answerOpenBoxes&) = delete;
    ~answerOpenBoxes();
};
// Presses Enter in a box, on whichever control has its keyboard focus.
void pressEnter(const messageBox& box);

// The visible top-level window of class `cls` that belongs to process `pid`;
// null when there is none.
HWND windowOf(DWORD pid, const wchar_t* cls);
// The texts of a window's child controls, in creation order.
std::vector<std::string> childTexts(HWND parent);

// Registers class `cls` in this process with a window procedure that refuses
// every window, so that the agent's own registration of that name fails and
// its windows cannot be made. The class stays taken for the process: use it
// in a child process (a death test). False when the name was taken already.
bool takeClassRefusingWindows(const wchar_t* cls);

// The colour of a screen pixel, as shown.
COLORREF screenPixel(int x, int y);

}  // namespace orlo::uitest
