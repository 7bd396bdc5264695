#include "util/digest.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>

#include <sodium.h>

#include "base/format.hpp"
#include "util/secure_random.hpp"

namespace orlo::server {
namespace {

std::string toHex(const unsigned char (&digest)[crypto_hash_sha256_BYTES]) {
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return std::string(hex, crypto_hash_sha256_BYTES * 2);
}

}  // namespace

std::string sha256Hex(std::string_view data) {
    initSodium();
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    return toHex(digest);
}

Result<std::string> sha256File(const std::filesystem::path& file) {
    initSodium();
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail(format("%s lesen: %s", file.string(), std::strerror(errno)));
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::array<char, 64 * 1024> buf;
    while (in) {
        in.read(buf.data(), buf.size());
        const auto n = in.gcount();
        if (n > 0) crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(buf.data()), n);
    }
    if (in.bad()) return fail(format("%s lesen: Lesefehler", file.string()));
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    return toHex(digest);
}

bool equalConstantTime(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    return a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace orlo::server
