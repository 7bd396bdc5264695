// "device.json", the enrolled computer's configuration file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/link/config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)orlo::parseConfig(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
