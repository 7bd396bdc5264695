// The system folder (System32), where the agent finds the system programs it
// starts (shutdown.exe, icacls.exe, cmd.exe): never by name through the search
// path, which looks in the program's own folder and the current folder first.
#pragma once

#include <filesystem>

namespace orlo {

// GetSystemDirectoryW; "C:\Windows\System32" if that fails.
std::filesystem::path systemFolder();

}  // namespace orlo
