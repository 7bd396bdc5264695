#include "agent/service/setup_log.hpp"

#include <system_error>

#include "agent/link/config.hpp"
#include "agent/link/private_files.hpp"
#include "base/log.hpp"
#include "base/path_utf8.hpp"

namespace orlo {

namespace {

// Sets the file aside once it has outgrown the threshold. Any failure leaves
// it where it is: the log then keeps growing until a later start manages.
void rotateIfLarge(const std::filesystem::path& file) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec || size <= LogRotationThreshold) return;
    std::filesystem::path aside = file;
    aside += ".1";
    std::filesystem::rename(file, aside, ec);
}

}  // namespace

void setupLogIn(const std::filesystem::path& folder, std::string_view name) {
    // The data folder holds the device secret: a folder made here is made
    // for its owner only, as SaveConfig would make it. Errors show when the
    // file cannot be opened.
    (void)createPrivateDirectories(folder);
    const std::filesystem::path file = folder / pathFromUtf8(name);
    rotateIfLarge(file);
    if (auto opened = logToFile(utf8Path(file)); !opened) logf("%v", opened.error());
}

void SetupLog(std::string_view name) { setupLogIn(DataDir() / "logs", name); }

}  // namespace orlo
