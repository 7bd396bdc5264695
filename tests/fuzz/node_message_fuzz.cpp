// Messages between server nodes as a node reads them from Redis.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "hub/node_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto m = orlo::server::parseNodeMessage(text)) {
        // What was read must encode and read back.
        (void)orlo::server::parseNodeMessage(orlo::server::encodeNodeMessage(*m)).value();
    }
    (void)orlo::server::parseQuickDetails(text);
    return 0;
}
