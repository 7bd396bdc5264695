// The technician's shared screen: chunks of the "share" channel gathered
// into frames and drawn. The input is a sequence of chunks, each a 16-bit
// length and that many bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "agent/screen/share.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    orlo::shareRecv recv;
    std::span<const std::uint8_t> rest(data, size);
    while (rest.size() >= 2) {
        const std::size_t n = std::min<std::size_t>(rest.size() - 2, rest[0] | (rest[1] << 8));
        if (const orlo::RGBAImage* canvas = recv.onChunk(rest.subspan(2, n))) {
            // A drawn canvas holds exactly its pixels.
            if (canvas->Pix.size() != 4u * static_cast<std::size_t>(canvas->W) * static_cast<std::size_t>(canvas->H)) {
                __builtin_trap();
            }
        }
        rest = rest.subspan(2 + n);
    }
    // A whole input as one frame, drawn directly.
    orlo::shareRecv direct;
    (void)direct.apply(std::span(data, size));
    return 0;
}
