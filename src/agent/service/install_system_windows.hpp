// Private to the installer (included only by *_windows.cpp): owners of
// service and registry handles, and the service stop both directions share.
#pragma once

#include <windows.h>

#include <memory>
#include <type_traits>

namespace orlo {

struct closeServiceHandle {
    void operator()(SC_HANDLE h) const { CloseServiceHandle(h); }
};
using ServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, closeServiceHandle>;

struct closeRegKey {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using RegKey = std::unique_ptr<std::remove_pointer_t<HKEY>, closeRegKey>;

// Asks the service to stop and waits for it: every 200 ms, about 10 s at
// most. Returns at once when the request is refused (it is not running); a
// failed query ends the wait. Once stopped, its process gets up to 5 s more
// to end. Reports nothing.
void stopService(SC_HANDLE service);

// Whether the service runs or is on its way (anything but stopped).
bool serviceActive(SC_HANDLE service);

}  // namespace orlo
