#include <windows.h>
#include <sddl.h>

#include "agent/service/install.hpp"
#include "base/format.hpp"
#include "base/win_error.hpp"

namespace orlo {

namespace {

// Longer than any installation takes; a setup hanging for longer is not
// waited for.
constexpr DWORD waitMs = 10 * 60 * 1000;

}  // namespace

Result<setupMutex> setupMutex::acquire() {
    // Only the system account and the administrators may open it: a user
    // holding it could keep every installation waiting.
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;GA;;;SY)(A;;GA;;;BA)", SDDL_REVISION_1, &sd,
                                                              nullptr)) {
        return fail(errorf("Setup-Sperre: %w", lastWinError("ConvertStringSecurityDescriptorToSecurityDescriptorW")));
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, sd, FALSE};
    WinHandle mutex(CreateMutexW(&attributes, FALSE, SetupMutexName));
    const Error cause = lastWinError("CreateMutexW");
    LocalFree(sd);
    if (!mutex) return fail(errorf("Setup-Sperre: %w", cause));
    const DWORD waited = WaitForSingleObject(mutex.get(), waitMs);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        return fail("Eine andere Installation oder Deinstallation läuft noch.");
    }
    setupMutex held;
    held.handle_ = std::move(mutex);
    return held;
}

setupMutex::~setupMutex() {
    if (handle_) ReleaseMutex(handle_.get());
}

}  // namespace orlo
