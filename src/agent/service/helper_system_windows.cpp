// The session helper's process as Windows sees it: the service's own
// LocalSystem token, copied and moved into the console session, starts this
// executable with " --helper" on the interactive desktop of that session.
#include <windows.h>

#include "agent/service/helper_system.hpp"
#include "base/exe_path.hpp"
#include "base/log.hpp"
#include "base/utf.hpp"
#include "base/win_error.hpp"
#include "base/win_handle.hpp"

namespace orlo {

namespace {

// How long killHelper waits for a terminated helper to be gone, so that two
// helpers never hold the device's server connection at once.
constexpr DWORD terminateWaitMs = 5000;

HANDLE asHandle(sysHandle h) { return reinterpret_cast<HANDLE>(h); }
sysHandle asNumber(HANDLE h) { return reinterpret_cast<sysHandle>(h); }

// A primary token of the service's own account whose session is `session`.
Result<WinHandle> tokenForSession(std::uint32_t session) {
    WinHandle own;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, own.receive())) {
        return fail(lastWinError("OpenProcessToken"));
    }
    WinHandle copy;
    if (!DuplicateTokenEx(own.get(), MAXIMUM_ALLOWED, nullptr, SecurityIdentification, TokenPrimary,
                          copy.receive())) {
        return fail(lastWinError("DuplicateTokenEx"));
    }
    DWORD sessionId = session;
    if (!SetTokenInformation(copy.get(), TokenSessionId, &sessionId, sizeof sessionId)) {
        return fail(lastWinError("SetTokenInformation"));
    }
    return copy;
}

class windowsHelpers final : public helperSystem {
public:
    std::uint32_t activeConsoleSession() override { return WTSGetActiveConsoleSessionId(); }

    sysHandle createKillOnCloseJob() override {
        HANDLE job = CreateJobObjectW(nullptr, nullptr);
        if (job == nullptr) {
            logf("Job-Objekt: %v", lastWinError("CreateJobObjectW"));
            return 0;
        }
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        // Never closed: when the service process ends, however it ends, the
        // system closes it and ends every helper in it.
        return asNumber(job);
    }

    Result<sysHandle> startHelper(std::uint32_t session, sysHandle job) override {
        auto token = tokenForSession(session);
        if (!token) return fail(token.error());
        auto exe = exePath();
        if (!exe) return fail(exe.error());
        auto line = toUtf16("\"" + *exe + "\" --helper");
        if (!line) return fail(line.error());

        STARTUPINFOW si{};
        si.cb = sizeof si;
        wchar_t desktop[] = L"winsta0\\default";
        si.lpDesktop = desktop;
        PROCESS_INFORMATION pi{};
        // Suspended until it is in the job: a helper that ran before would
        // outlive a service that crashed in between.
        if (!CreateProcessAsUserW(token->get(), nullptr, wide(*line), nullptr, nullptr, FALSE,
                                  CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED, nullptr,
                                  nullptr, &si, &pi)) {
            return fail(winError("CreateProcessAsUser", GetLastError()));
        }
        WinHandle thread(pi.hThread);
        if (job != 0) AssignProcessToJobObject(asHandle(job), pi.hProcess);
        if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
            Error cause = lastWinError("ResumeThread");
            TerminateProcess(pi.hProcess, 0);
            CloseHandle(pi.hProcess);
            return fail(cause);
        }
        return asNumber(pi.hProcess);
    }

    bool running(sysHandle process) override {
        return WaitForSingleObject(asHandle(process), 0) == WAIT_TIMEOUT;
    }

    std::uint32_t exitCode(sysHandle process) override {
        DWORD code = 0;
        GetExitCodeProcess(asHandle(process), &code);
        return code;
    }

    void terminate(sysHandle process) override {
        TerminateProcess(asHandle(process), 0);
        // Termination completes asynchronously.
        WaitForSingleObject(asHandle(process), terminateWaitMs);
    }

    void close(sysHandle handle) override { CloseHandle(asHandle(handle)); }
};

}  // namespace

std::unique_ptr<helperSystem> windowsHelperSystem() { return std::make_unique<windowsHelpers>(); }

}  // namespace orlo
