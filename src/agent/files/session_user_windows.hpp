// The Windows side of sessionUserScope: where the user's token comes from.
#pragma once

#include <windows.h>

#include <functional>

#include "base/win_handle.hpp"

namespace orlo {

// Whether the process runs under the system account, as the service's
// session helper does. Only such a process acts for the session's user.
bool runsAsSystem();

// The token of the user logged on in this process's session, or an empty
// handle when there is none (nobody logged on, or the process may not ask).
WinHandle sessionUserToken();

// Replaces where sessionUserScope takes the token from (for a process that
// runs as the system account: sessionUserToken; otherwise none). Tests give
// their own source; an empty function restores the default.
void setSessionUserTokenSource(std::function<WinHandle()> source);

}  // namespace orlo
