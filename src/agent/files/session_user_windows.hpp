// The Windows side of sessionUserScope: where the user's token comes from.
#pragma once

#include <windows.h>

#include <functional>

#include "base/error.hpp"
#include "base/win_handle.hpp"

namespace orlo {

// Whether the process runs under the system account, as the service's
// session helper does. Only such a process acts for the session's user.
bool runsAsSystem();

// The token of the user logged on in this process's session; an empty
// handle only when nobody is logged on there (ERROR_NO_TOKEN). Any other
// failure is an error: acting with the process's own rights instead would
// let a SYSTEM helper work in the user's folders as SYSTEM.
Result<WinHandle> sessionUserToken();

// Replaces where sessionUserScope takes the token from (for a process that
// runs as the system account: sessionUserToken; otherwise none). Tests give
// their own source; an empty function restores the default.
void setSessionUserTokenSource(std::function<Result<WinHandle>()> source);

}  // namespace orlo
