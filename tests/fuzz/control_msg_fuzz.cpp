// The console's messages on a session's "control" channel.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/session/control_msg.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)orlo::parseControlMsg(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
