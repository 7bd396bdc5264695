#include <windows.h>
#include <wtsapi32.h>

#include "agent/link/info.hpp"
#include "base/utf.hpp"

namespace orlo {

namespace {

// wtsapi32.dll is loaded on first use from the system folder only, and stays
// loaded for the life of the process.
struct TerminalServices {
    using QueryFn = BOOL(WINAPI*)(HANDLE, DWORD, WTS_INFO_CLASS, LPWSTR*, DWORD*);
    using FreeFn = void(WINAPI*)(PVOID);
    QueryFn query = nullptr;
    FreeFn free = nullptr;

    static const TerminalServices& get() {
        static const TerminalServices instance = [] {
            TerminalServices ts;
            HMODULE dll = LoadLibraryExW(L"wtsapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
            if (dll == nullptr) return ts;
            ts.query = reinterpret_cast<QueryFn>(
                reinterpret_cast<void*>(GetProcAddress(dll, "WTSQuerySessionInformationW")));
            ts.free = reinterpret_cast<FreeFn>(reinterpret_cast<void*>(GetProcAddress(dll, "WTSFreeMemory")));
            return ts;
        }();
        return instance;
    }
};

// One text about a session; a failed query gives an empty text.
std::string sessionText(DWORD sessionId, WTS_INFO_CLASS what) {
    const TerminalServices& ts = TerminalServices::get();
    if (ts.query == nullptr || ts.free == nullptr) return {};
    LPWSTR buffer = nullptr;
    DWORD bytes = 0;
    if (!ts.query(WTS_CURRENT_SERVER_HANDLE, sessionId, what, &buffer, &bytes) || buffer == nullptr) return {};
    std::string text = fromWide(buffer, bytes / sizeof(wchar_t));
    ts.free(buffer);
    return text;
}

// A REG_SZ (or unexpanded REG_EXPAND_SZ) value; empty when it cannot be read.
std::string registryText(HKEY key, const wchar_t* name) {
    std::u16string data;
    for (int tries = 0; tries < 4; ++tries) {
        DWORD type = 0;
        DWORD bytes = static_cast<DWORD>(data.size() * sizeof(char16_t));
        const LONG rc = RegQueryValueExW(key, name, nullptr, &type,
                                         data.empty() ? nullptr : reinterpret_cast<BYTE*>(data.data()), &bytes);
        if (rc == ERROR_SUCCESS && !data.empty()) {
            if (type != REG_SZ && type != REG_EXPAND_SZ) return {};
            data.resize(bytes / sizeof(char16_t));
            return fromUtf16(data);  // stops at the terminator, if stored
        }
        if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA) return {};
        if (type != REG_SZ && type != REG_EXPAND_SZ) return {};
        if (bytes == 0) return {};
        // The value may grow between the calls; ask again with the new size.
        data.assign(bytes / sizeof(char16_t) + 1, u'\0');
    }
    return {};
}

}  // namespace

std::string hostName() {
    DWORD size = 0;
    GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
    if (size == 0) return {};
    std::u16string name(size, u'\0');
    if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, wide(name), &size)) return {};
    name.resize(size);
    return fromUtf16(name);
}

std::string SessionUser() {
    DWORD sessionId = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &sessionId)) return {};
    const std::string user = sessionText(sessionId, WTSUserName);
    if (user.empty()) return std::string(NoUserLoggedOn);
    const std::string domain = sessionText(sessionId, WTSDomainName);
    if (domain.empty()) return user;
    return domain + "\\" + user;
}

std::string windowsVersion() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, KEY_QUERY_VALUE,
                      &key) != ERROR_SUCCESS) {
        return describeWindows(std::nullopt);
    }
    WindowsVersionValues values;
    values.ProductName = registryText(key, L"ProductName");
    values.DisplayVersion = registryText(key, L"DisplayVersion");
    values.CurrentBuild = registryText(key, L"CurrentBuild");
    RegCloseKey(key);
    return describeWindows(values);
}

std::string osVersion() { return windowsVersion(); }

}  // namespace orlo
