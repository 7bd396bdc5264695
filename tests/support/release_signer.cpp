#include "release_signer.hpp"

#include <openssl/evp.h>

#include "base/base64.hpp"
#include "base/hex.hpp"

namespace orlo::test {

ReleaseSigner::ReleaseSigner() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &key_);
    EVP_PKEY_CTX_free(ctx);
}

ReleaseSigner::ReleaseSigner(const std::array<std::uint8_t, 32>& seed)
    : key_(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size())) {}

ReleaseSigner::~ReleaseSigner() { EVP_PKEY_free(key_); }

std::array<std::uint8_t, 32> ReleaseSigner::publicKey() const {
    std::array<std::uint8_t, 32> out{};
    std::size_t length = out.size();
    EVP_PKEY_get_raw_public_key(key_, out.data(), &length);
    return out;
}

std::string ReleaseSigner::sign(const std::string& text) const {
    unsigned char signature[64];
    std::size_t length = sizeof signature;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
    EVP_DigestSign(ctx, signature, &length, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    EVP_MD_CTX_free(ctx);
    return base64Encode(std::string_view(reinterpret_cast<const char*>(signature), length));
}

std::string sha256Hex(const std::string& data) {
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    return hexEncode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

}  // namespace orlo::test
