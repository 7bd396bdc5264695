// For the tests of OrloSupport.exe as the installed service under Wine: the
// program, running it to its end, reading its files, the data folder the
// service uses, the service's state.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace orlo::test {

// OrloSupport.exe of this build.
std::filesystem::path agentExe();

// Runs a program to its end; its exit code, or none after `limit`.
std::optional<DWORD> runProgram(const std::wstring& commandLine,
                                std::chrono::milliseconds limit = std::chrono::seconds(30));

std::string readFile(const std::filesystem::path& p);

// The service runs with the system's environment block, not the test's;
// Wine's block names another ProgramData than the test's environment. The
// test takes the service's, so that both use the same data folder. False
// when the system's block cannot be read.
bool shareDataFolderWithTheService();

// dwCurrentState, 0 when the query fails.
DWORD serviceState(SC_HANDLE service);
DWORD servicePid(SC_HANDLE service);

}  // namespace orlo::test
