#include <cstdlib>

#include "agent/files/file_transfer.hpp"

namespace orlo {

std::filesystem::path transferBaseDir() {
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path temp = tmp != nullptr && *tmp != '\0' ? std::filesystem::path(tmp) : "/tmp";
    return temp / "OrloRemote";
}

}  // namespace orlo
