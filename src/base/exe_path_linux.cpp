#include <filesystem>
#include <system_error>

#include "base/exe_path.hpp"
#include "base/format.hpp"

namespace orlo {

Result<std::string> exePath() {
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(format("Programmpfad: %s", ec.message()));
    return path.string();
}

}  // namespace orlo
