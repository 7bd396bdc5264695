// Names of received entries: whatever safeRel accepts stays below the batch
// folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/files/file_transfer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto rel = orlo::safeRel(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!rel) return 0;
    if (rel->is_absolute() || rel->has_root_name() || rel->has_root_directory()) std::abort();
    for (const auto& part : *rel) {
        if (part == ".." || part == "." || part.empty()) std::abort();
    }
    return 0;
}
