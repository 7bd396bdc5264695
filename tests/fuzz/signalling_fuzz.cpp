// The server's signalling messages as the agent reads them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "protocol/msg.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto msg = orlo::decodeMsg(text)) {
        // What was read must encode and read back.
        (void)orlo::decodeMsg(orlo::encodeMsg(*msg)).value();
    }
    return 0;
}
