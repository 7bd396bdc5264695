// Release signatures: the signed text, the forms of the key, and which
// signatures verify.
#include "net/release_signature.hpp"

#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "base/hex.hpp"
#include "support/release_signer.hpp"

namespace orlo::net {
namespace {

const std::string digest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

using signingKey = test::ReleaseSigner;

TEST(ReleaseSignature, SignedTextIsFixedAndTakesTheDigestInLowerCase) {
    EXPECT_EQ(releaseSignedText("3f9c2ab-214", "9F86D0"), "orlo-release-v1\n3f9c2ab-214\n9f86d0\n");
}

TEST(ReleaseSignature, KeyAsHexOrBase64) {
    signingKey k;
    const ReleaseKey key = k.publicKey();
    const std::string raw(reinterpret_cast<const char*>(key.data()), key.size());
    std::string hex = hexEncode(raw);
    for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(parseReleaseKey(hex), key);
    EXPECT_EQ(parseReleaseKey(base64Encode(raw)), key);
    for (const std::string bad : {std::string(), hex.substr(2), hex + "00", "zz" + hex.substr(2),
                                  base64Encode(raw.substr(1)), base64Encode(raw) + "A"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseReleaseKey(bad).has_value());
    }
}

TEST(ReleaseSignature, OnlyTheKeysSignatureOverThisVersionAndDigestVerifies) {
    signingKey k;
    signingKey other;
    const std::string good = k.sign(releaseSignedText("3f9c2ab-214", digest));
    std::string upperDigest = digest;
    for (char& c : upperDigest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    EXPECT_TRUE(verifyRelease(k.publicKey(), "3f9c2ab-214", digest, good).has_value());
    // The record may write the digest in either case.
    EXPECT_TRUE(verifyRelease(k.publicKey(), "3f9c2ab-214", upperDigest, good).has_value());

    struct Case {
        const char* what;
        ReleaseKey key;
        std::string version;
        std::string signature;
    };
    const Case refused[] = {
        {"missing", k.publicKey(), "3f9c2ab-214", ""},
        {"other key", other.publicKey(), "3f9c2ab-214", good},
        {"other version", k.publicKey(), "3f9c2ab-215", good},
        {"other digest", k.publicKey(), "3f9c2ab-214", k.sign(releaseSignedText("3f9c2ab-214", std::string(64, 'a')))},
        {"not base64", k.publicKey(), "3f9c2ab-214", good.substr(1)},
        {"too short", k.publicKey(), "3f9c2ab-214", base64Encode("kurz")},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(verifyRelease(c.key, c.version, digest, c.signature).has_value());
    }
}

}  // namespace
}  // namespace orlo::net
