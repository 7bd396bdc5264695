// An Ed25519 release key, made up at test time or given, signing with
// OpenSSL.
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct evp_pkey_st;

namespace orlo::test {

class ReleaseSigner {
public:
    ReleaseSigner();
    // The key whose private half is `seed` (as RFC 8032 writes keys).
    explicit ReleaseSigner(const std::array<std::uint8_t, 32>& seed);
    ~ReleaseSigner();
    ReleaseSigner(const ReleaseSigner&) = delete;
    ReleaseSigner& operator=(const ReleaseSigner&) = delete;

    std::array<std::uint8_t, 32> publicKey() const;
    // The base64 of the signature over `text`.
    std::string sign(const std::string& text) const;

private:
    evp_pkey_st* key_ = nullptr;
};

// 64 lower-case hex digits of the SHA-256 of `data`.
std::string sha256Hex(const std::string& data);

}  // namespace orlo::test
