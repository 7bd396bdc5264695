// A winDesktop whose desktop switching and input injection go through
// recording fakes: secure desktops do not exist under Wine, and the exact
// records handed to SendInput are not visible from a window.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/desktop/desktop_windows.hpp"
#include "base/fake_clock.hpp"

namespace orlo::test {

struct fakeSystem {
    std::mutex mu;
    // The desktop that receives input: a name, or empty when it cannot be
    // opened (OpenInputDesktop fails with access denied).
    std::string inputDesktop = "Default";
    bool switchFails = false;
    int opened = 0;
    std::vector<std::string> closed;
    // The desktop the worker thread is attached to, as the system keeps it:
    // CloseDesktop refuses that one.
    HDESK attached = nullptr;
    std::vector<std::string> refusedCloses;
    std::map<HDESK, std::string> handles;
    std::vector<std::vector<INPUT>> sent;  // one entry per SendInput call
    std::vector<std::string> events;       // "send", "pause 4", "cursor x,y" in call order
    UINT accepted = 1000;                  // SendInput's answer, capped at the count

    desktopCalls calls() {
        desktopCalls c = desktopCalls::system();
        c.openInputDesktop = [this]() -> HDESK {
            std::lock_guard lock(mu);
            ++opened;
            if (inputDesktop.empty()) {
                SetLastError(ERROR_ACCESS_DENIED);
                return nullptr;
            }
            auto h = reinterpret_cast<HDESK>(static_cast<std::uintptr_t>(0x7000 + opened));
            handles[h] = inputDesktop;
            return h;
        };
        c.setThreadDesktop = [this](HDESK h) -> BOOL {
            std::lock_guard lock(mu);
            if (switchFails) {
                SetLastError(ERROR_ACCESS_DENIED);
                return FALSE;
            }
            attached = h;
            return TRUE;
        };
        c.closeDesktop = [this](HDESK h) -> BOOL {
            std::lock_guard lock(mu);
            const std::string name = handles.contains(h) ? handles[h] : "?";
            if (h == attached) {
                refusedCloses.push_back(name);
                SetLastError(ERROR_BUSY);
                return FALSE;
            }
            closed.push_back(name);
            return TRUE;
        };
        c.desktopName = [this](HDESK h) {
            {
                std::lock_guard lock(mu);
                if (handles.contains(h)) return handles[h];
            }
            return orlo::desktopName(h);
        };
        c.sendInput = [this](UINT n, INPUT* in) -> UINT {
            std::lock_guard lock(mu);
            sent.emplace_back(in, in + n);
            events.push_back("send");
            if (accepted == 0) SetLastError(ERROR_ACCESS_DENIED);
            return std::min(n, accepted);
        };
        c.setCursorPos = [this](int x, int y) {
            std::lock_guard lock(mu);
            events.push_back("cursor " + std::to_string(x) + "," + std::to_string(y));
        };
        c.pause = [this](std::chrono::milliseconds d) {
            std::lock_guard lock(mu);
            events.push_back("pause " + std::to_string(d.count()));
        };
        return c;
    }
};

// The desktop closes when the test ends.
struct fakeDesktop {
    FakeClock clock;
    fakeSystem fake;
    std::shared_ptr<winDesktop> desktop;

    fakeDesktop() {
        desktop = std::make_shared<winDesktop>(clock, fake.calls());
        desktop->start();
    }
    ~fakeDesktop() { desktop->Close(); }
    winDesktop* operator->() { return desktop.get(); }
};

}  // namespace orlo::test
