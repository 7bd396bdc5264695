#include <filesystem>
#include <system_error>

#include "app/temp_dir.hpp"
#include "base/format.hpp"

namespace orlo {

Result<std::string> userTempDir() {
    // TMPDIR when set to a folder, else /tmp.
    std::error_code ec;
    std::string dir = std::filesystem::temp_directory_path(ec).string();
    if (ec) return fail(format("temporärer Ordner: %s", ec.message()));
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

}  // namespace orlo
