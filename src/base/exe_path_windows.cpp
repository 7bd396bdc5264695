#include <windows.h>

#include <string>

#include "base/exe_path.hpp"
#include "base/utf.hpp"
#include "base/win_error.hpp"

namespace orlo {

Result<std::string> exePath() {
    // Long paths exceed MAX_PATH; grow the buffer until the whole path fits.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return fail(lastWinError("GetModuleFileNameW"));
        if (n < buffer.size()) return fromWide(buffer.data(), n);
        if (buffer.size() >= 32768) return fail(winError("GetModuleFileNameW", ERROR_INSUFFICIENT_BUFFER));
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace orlo
