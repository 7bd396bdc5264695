#include "base/path_utf8.hpp"
#include "agent/link/reboot.hpp"
#include "base/system_folder_windows.hpp"

namespace orlo {

std::vector<std::string> rebootCommand(std::int64_t seconds, std::string_view comment) {
    return {utf8Path(systemFolder() / L"shutdown.exe"), "/r", "/t", std::to_string(seconds), "/c",
            std::string(comment), "/d", "p:0:0"};
}

}  // namespace orlo
