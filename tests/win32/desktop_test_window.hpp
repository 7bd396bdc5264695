// A topmost test window on a thread of its own: the left half red, the right
// half blue; it records the mouse, wheel and keyboard messages it receives.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "support/eventually.hpp"

namespace orlo::test {

struct recordedMsg {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};

class testWindow {
public:
    testWindow(int x, int y, int w, int h);
    ~testWindow();

    HWND hwnd() const { return hwnd_; }
    std::vector<recordedMsg> messages();
    void clear();
    // Brings the window to the front with the keyboard focus.
    void activate();

    static constexpr COLORREF left = RGB(255, 0, 0);
    static constexpr COLORREF right = RGB(0, 0, 255);

private:
    static LRESULT CALLBACK proc(HWND, UINT, WPARAM, LPARAM);
    void run(int x, int y, int w, int h);

    std::mutex mu_;
    std::vector<recordedMsg> msgs_;
    HWND hwnd_ = nullptr;
    DWORD threadId_ = 0;
    std::thread thread_;
};

// True when running under Wine.
bool underWine();

}  // namespace orlo::test
