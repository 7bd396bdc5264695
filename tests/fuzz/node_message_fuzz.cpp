// Messages between server nodes as a node reads them from Redis.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "hub/node_message.hpp"
#include "state/node_seal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The seal: what a node made opens again, whatever the text.
    constexpr std::string_view secret = "fuzz-secret-fuzz-secret-fuzz-secret";
    (void)orlo::server::openNodeMessage(secret, "orlo:bus:a", 1'700'000'000'000, text);
    const std::string sealed = orlo::server::sealNodeMessage(secret, "orlo:bus:a", 1'700'000'000'000, text);
    if (orlo::server::openNodeMessage(secret, "orlo:bus:a", 1'700'000'000'000, sealed).value() != text) __builtin_trap();
    if (auto m = orlo::server::parseNodeMessage(text)) {
        // What was read must encode and read back.
        (void)orlo::server::parseNodeMessage(orlo::server::encodeNodeMessage(*m)).value();
    }
    (void)orlo::server::parseQuickDetails(text);
    return 0;
}
