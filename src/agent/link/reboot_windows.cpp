#include <windows.h>

#include "base/path_utf8.hpp"
#include "agent/link/reboot.hpp"
#include "base/utf.hpp"

namespace orlo {

namespace {

// The system folder, so that no shutdown.exe elsewhere on the search path is
// ever run with the agent's rights.
std::filesystem::path systemFolder() {
    std::u16string dir(MAX_PATH, u'\0');
    UINT n = GetSystemDirectoryW(wide(dir), static_cast<UINT>(dir.size()));
    if (n >= dir.size()) {
        dir.assign(n, u'\0');
        n = GetSystemDirectoryW(wide(dir), static_cast<UINT>(dir.size()));
    }
    if (n == 0 || n >= dir.size()) return L"C:\\Windows\\System32";
    dir.resize(n);
    return std::filesystem::path(dir);
}

}  // namespace

std::vector<std::string> rebootCommand(std::int64_t seconds, std::string_view comment) {
    return {utf8Path(systemFolder() / L"shutdown.exe"), "/r", "/t", std::to_string(seconds), "/c",
            std::string(comment), "/d", "p:0:0"};
}

}  // namespace orlo
