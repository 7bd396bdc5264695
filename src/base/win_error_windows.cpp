#include <windows.h>

#include "base/win_error.hpp"
#include "base/format.hpp"
#include "base/utf.hpp"

namespace orlo {

std::string winErrorText(unsigned long code) {
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (n == 0 || buffer == nullptr) return format("Windows-Fehler %d", code);
    std::string text = fromWide(buffer, n);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

Error winError(std::string_view call, unsigned long code) { return errorf("%s: %s", call, winErrorText(code)); }

Error lastWinError(std::string_view call) { return winError(call, GetLastError()); }

}  // namespace orlo
