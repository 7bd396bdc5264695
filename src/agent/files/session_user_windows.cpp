#include "agent/files/session_user_windows.hpp"

#include <wtsapi32.h>

#include <mutex>
#include <utility>

#include "agent/files/session_user.hpp"
#include "base/win_error.hpp"

namespace orlo {
namespace {

std::mutex sourceMu;
std::function<WinHandle()> customSource;

WinHandle defaultSource() {
    static const bool system = runsAsSystem();
    return system ? sessionUserToken() : WinHandle();
}

WinHandle tokenToActWith() {
    std::function<WinHandle()> source;
    {
        std::lock_guard lock(sourceMu);
        source = customSource;
    }
    return source ? source() : defaultSource();
}

// Scopes nest (a walk opens files); only the outermost one switches the
// thread's identity, so an inner one cannot end acting for the user early.
thread_local int depth = 0;

}  // namespace

bool runsAsSystem() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
    WinHandle token(raw);
    alignas(TOKEN_USER) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD n = 0;
    if (!GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &n)) return false;
    return IsWellKnownSid(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, WinLocalSystemSid) != 0;
}

WinHandle sessionUserToken() {
    DWORD session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) return {};
    HANDLE raw = nullptr;
    if (!WTSQueryUserToken(session, &raw)) return {};
    return WinHandle(raw);
}

void setSessionUserTokenSource(std::function<WinHandle()> source) {
    std::lock_guard lock(sourceMu);
    customSource = std::move(source);
}

sessionUserScope::sessionUserScope() {
    if (depth++ > 0) return;
    // Nobody logged on: the transfer then works in the data folder, which
    // the system account alone may enter.
    WinHandle token = tokenToActWith();
    if (token.get() == nullptr) return;
    acting_ = ImpersonateLoggedOnUser(token.get()) != 0;
    if (!acting_) status_ = fail(lastWinError("ImpersonateLoggedOnUser"));
}

sessionUserScope::~sessionUserScope() {
    --depth;
    if (acting_) RevertToSelf();
}

}  // namespace orlo
