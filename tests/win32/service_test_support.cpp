#include "service_test_support.hpp"

#include <userenv.h>

#include <fstream>
#include <sstream>

namespace orlo::test {

namespace fs = std::filesystem;

fs::path agentExe() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return fs::weakly_canonical(fs::path(self).parent_path() / ".." / ".." / "src" / "app" / "OrloSupport.exe");
}

std::optional<DWORD> runProgram(const std::wstring& commandLine, std::chrono::milliseconds limit) {
    std::wstring line = commandLine;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
        return std::nullopt;
    }
    CloseHandle(pi.hThread);
    std::optional<DWORD> code;
    if (WaitForSingleObject(pi.hProcess, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0) {
        DWORD c = 0;
        GetExitCodeProcess(pi.hProcess, &c);
        code = c;
    } else {
        TerminateProcess(pi.hProcess, 1);
    }
    CloseHandle(pi.hProcess);
    return code;
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool shareDataFolderWithTheService() {
    void* block = nullptr;
    if (!CreateEnvironmentBlock(&block, nullptr, FALSE)) return false;
    for (const wchar_t* v = static_cast<const wchar_t*>(block); *v != L'\0'; v += wcslen(v) + 1) {
        if (_wcsnicmp(v, L"ProgramData=", 12) == 0) SetEnvironmentVariableW(L"ProgramData", v + 12);
    }
    DestroyEnvironmentBlock(block);
    return true;
}

namespace {

SERVICE_STATUS_PROCESS status(SC_HANDLE service) {
    SERVICE_STATUS_PROCESS s{};
    DWORD n = 0;
    if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&s), sizeof s, &n)) return {};
    return s;
}

}  // namespace

DWORD serviceState(SC_HANDLE service) { return status(service).dwCurrentState; }

DWORD servicePid(SC_HANDLE service) { return status(service).dwProcessId; }

}  // namespace orlo::test
