#include <openssl/rand.h>

#include <array>
#include <random>

#include "agent/files/file_transfer.hpp"

namespace orlo {

std::string randomID() {
    std::array<unsigned char, 6> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        // OpenSSL seeds from the same system source; should it ever fail,
        // take that source directly.
        std::random_device source;
        for (unsigned char& b : bytes) b = static_cast<unsigned char>(source());
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string id;
    id.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        id += digits[b >> 4];
        id += digits[b & 0x0F];
    }
    return id;
}

}  // namespace orlo
