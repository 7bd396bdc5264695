#include "util/secure_random.hpp"

#include <cstdlib>
#include <vector>

#include <sodium.h>

namespace orlo::server {

void initSodium() {
    // sodium_init is thread-safe and idempotent; it fails only when the
    // system offers no random source, and nothing here is safe without one.
    if (sodium_init() < 0) std::abort();
}

std::string randomDigits(std::size_t n) {
    initSodium();
    std::string out(n, '0');
    for (char& c : out) c = static_cast<char>('0' + randombytes_uniform(10));
    return out;
}

std::string randomBase32(std::size_t n) {
    initSodium();
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    std::string out(n, 'A');
    for (char& c : out) c = alphabet[randombytes_uniform(32)];
    return out;
}

std::string randomHex(std::size_t bytes) {
    initSodium();
    std::vector<unsigned char> raw(bytes);
    randombytes_buf(raw.data(), raw.size());
    std::string out(bytes * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), raw.data(), raw.size());
    out.pop_back();
    return out;
}

std::int64_t randomGeneration() {
    initSodium();
    std::uint64_t raw = 0;
    randombytes_buf(&raw, sizeof raw);
    return static_cast<std::int64_t>(raw >> 2);
}

}  // namespace orlo::server
