#include <windows.h>

#include "app/temp_dir.hpp"
#include "base/utf.hpp"
#include "base/win_error.hpp"

namespace orlo {

Result<std::string> userTempDir() {
    // GetTempPath2W (newer Windows) and GetTempPathW give the same folder for
    // a normal user; only the first one keeps SYSTEM's apart.
    using GetTempPathFunc = DWORD(WINAPI*)(DWORD, LPWSTR);
    GetTempPathFunc getTempPath = GetTempPathW;
    const char* name = "GetTempPathW";
    if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
        if (auto proc = GetProcAddress(kernel, "GetTempPath2W")) {
            getTempPath = reinterpret_cast<GetTempPathFunc>(reinterpret_cast<void*>(proc));
            name = "GetTempPath2W";
        }
    }
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD n = getTempPath(MAX_PATH + 1, buffer);
    if (n == 0) return fail(lastWinError(name));
    if (n > MAX_PATH) return fail(winError(name, ERROR_INSUFFICIENT_BUFFER));
    std::string dir = fromWide(buffer, n);
    if (dir.empty() || (dir.back() != '\\' && dir.back() != '/')) dir += '\\';
    return dir;
}

}  // namespace orlo
