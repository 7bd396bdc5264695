#include "base/system_folder_windows.hpp"

#include <windows.h>

#include <string>

namespace orlo {

std::filesystem::path systemFolder() {
    std::wstring dir(MAX_PATH, L'\0');
    UINT n = GetSystemDirectoryW(dir.data(), static_cast<UINT>(dir.size()));
    if (n >= dir.size()) {
        dir.assign(n, L'\0');
        n = GetSystemDirectoryW(dir.data(), static_cast<UINT>(dir.size()));
    }
    if (n == 0 || n >= dir.size()) return L"C:\\Windows\\System32";
    dir.resize(n);
    return std::filesystem::path(dir);
}

}  // namespace orlo
