// Errors of failed Win32 calls: the call's name, a colon and the system's
// text for the error code, in the user's language ("CreateFileW: Zugriff
// verweigert.").
#pragma once

#ifdef _WIN32

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orlo {

// The system's message for a Win32 error code, without the final line feed.
std::string winErrorText(unsigned long code);

// "call: text of code".
Error winError(std::string_view call, unsigned long code);

// winError with GetLastError(); call it before anything else can change it.
Error lastWinError(std::string_view call);

}  // namespace orlo

#endif
