#include "agent/link/private_files.hpp"

#include "base/format.hpp"

namespace orlo {

std::filesystem::path tempSibling(const std::filesystem::path& file, unsigned long pid, unsigned attempt) {
    std::filesystem::path name = file.filename();
    name += format(".%d-%d.tmp", pid, attempt);
    return file.parent_path() / name;
}

}  // namespace orlo
