// "/agent/version", the update server's record of the current agent build.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "protocol/version_record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)orlo::parseVersionRecord(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
