#include <windows.h>

#include "base/env.hpp"
#include "base/win_error.hpp"
#include "base/utf.hpp"

namespace orlo {

std::optional<std::string> getEnv(const std::string& name) {
    auto wideName = toUtf16(name);
    if (!wideName) return std::nullopt;
    std::u16string value(64, u'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetEnvironmentVariableW(wide(*wideName), wide(value), static_cast<DWORD>(value.size()));
        if (n == 0) {
            // A variable set to the empty text also gives 0, but without an error.
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (n < value.size()) {
            value.resize(n);
            return fromUtf16(value);
        }
        value.resize(n);  // n counts the terminator when the buffer was too small
    }
}

Status setEnv(const std::string& name, const std::string& value) {
    auto wideName = toUtf16(name);
    if (!wideName) return fail(wideName.error());
    auto wideValue = toUtf16(value);
    if (!wideValue) return fail(wideValue.error());
    if (!SetEnvironmentVariableW(wide(*wideName), wide(*wideValue))) return fail(lastWinError("SetEnvironmentVariableW"));
    return {};
}

Status unsetEnv(const std::string& name) {
    auto wideName = toUtf16(name);
    if (!wideName) return fail(wideName.error());
    if (!SetEnvironmentVariableW(wide(*wideName), nullptr) && GetLastError() != ERROR_ENVVAR_NOT_FOUND) {
        return fail(lastWinError("SetEnvironmentVariableW"));
    }
    return {};
}

}  // namespace orlo
