#include "base/precise_sleep.hpp"

#include <windows.h>
#include <timeapi.h>

#include <thread>

namespace orlo {
namespace {

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

// A high-resolution waitable timer (Windows 10 1803 and later) waits without
// changing the timer tick of the whole system.
bool highResolutionWait(std::chrono::milliseconds d) {
    HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (timer == nullptr) return false;
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(d.count()) * 10000;  // relative, in 100 ns
    const bool waited = SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) &&
                        WaitForSingleObject(timer, INFINITE) == WAIT_OBJECT_0;
    CloseHandle(timer);
    return waited;
}

}  // namespace

void preciseSleep(std::chrono::milliseconds d) {
    if (d <= std::chrono::milliseconds::zero()) return;
    if (highResolutionWait(d)) return;
    // Older systems: a 1 ms tick for the length of the wait only.
    const bool fine = timeBeginPeriod(1) == TIMERR_NOERROR;
    std::this_thread::sleep_for(d);
    if (fine) timeEndPeriod(1);
}

}  // namespace orlo
