// Private to the installer (included only by *_windows.cpp): owners of
// service and registry handles, the service stop both directions share, and
// the installation's registry values.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/utf.hpp"

namespace orlo {

// A fixed text of the installer for a Windows call.
inline std::u16string wideText(std::string_view text) { return toUtf16(text).value_or(u""); }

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

// Sets SoftwareSASGeneration to 1 unless it already lets services send
// Ctrl+Alt+Del.
void allowServicesToSendSas();

// Writes the entry of the list of installed programs for `exe`.
void writeUninstallEntry(const std::string& exe);

}  // namespace orlo
