// Unpredictable values from the system's cryptographic random source, for
// support codes, session ids, device secrets, tokens and cookies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orlo::server {

// `n` decimal digits, each equally likely.
std::string randomDigits(std::size_t n);
// `n` characters of the Base32 alphabet A–Z, 2–7.
std::string randomBase32(std::size_t n);
// `bytes` random bytes as lower-case hexadecimal.
std::string randomHex(std::size_t bytes);

// A first account generation: 62 random bits, leaving room to count up.
std::int64_t randomGeneration();

// Makes libsodium ready; safe to call any number of times from any thread.
void initSodium();

}  // namespace orlo::server
