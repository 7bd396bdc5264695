#include "net/release_signature.hpp"

#include <algorithm>
#include <memory>
#include <optional>

#include <openssl/evp.h>

#include "base/base64.hpp"
#include "base/hex.hpp"

namespace orlo::net {

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

std::string releaseSignedText(std::string_view version, std::string_view sha256Hex) {
    std::string text = "orlo-release-v1\n";
    text += version;
    text += '\n';
    for (char c : sha256Hex) text += (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
    text += '\n';
    return text;
}

Result<ReleaseKey> parseReleaseKey(std::string_view text) {
    const std::optional<std::string> bytes = text.size() == 64 ? hexDecode(text) : base64Decode(text);
    if (!bytes || bytes->size() != ReleaseKey{}.size()) {
        return fail(Error("Release-Schlüssel: 64 Hex-Ziffern oder Base64 von 32 Bytes erwartet"));
    }
    ReleaseKey key;
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

Status verifyRelease(const ReleaseKey& key, std::string_view version, std::string_view sha256Hex,
                     std::string_view signatureBase64) {
    if (signatureBase64.empty()) return fail(Error("Signatur fehlt"));
    const std::optional<std::string> signature = base64Decode(signatureBase64);
    if (!signature || signature->size() != 64) return fail(Error("Signatur ist kein Ed25519-Wert"));
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
        return fail(Error("Signaturprüfung nicht verfügbar"));
    }
    const std::string text = releaseSignedText(version, sha256Hex);
    if (EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature->data()), signature->size(),
                         reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1) {
        return fail(Error("Signatur ungültig"));
    }
    return {};
}

}  // namespace orlo::net
