// The release key a build was configured with (ORLO_RELEASE_PUBLIC_KEY):
// this file is built against release_key.cpp configured with the key below
// in hex, in base64 and with none; ORLO_TEST_KEY_CONFIGURED says whether it
// has one, ORLO_TEST_KEY_SUITE names the build's cases.
#include "agent/service/release_key.hpp"

#include <gtest/gtest.h>

#include "support/release_signer.hpp"

namespace orlo {
namespace {

// RFC 8032's first test key: its private half; the build got the public one.
constexpr std::array<std::uint8_t, 32> seed = {
    0x9d, 0x61, 0xb1, 0x9d, 0xef, 0xfd, 0x5a, 0x60, 0xba, 0x84, 0x4a, 0xf4, 0x92, 0xec, 0x2c, 0xc4,
    0x44, 0x49, 0xc5, 0x69, 0x7b, 0x32, 0x69, 0x19, 0x70, 0x3b, 0xac, 0x03, 0x1c, 0xae, 0x7f, 0x60};

#if ORLO_TEST_KEY_CONFIGURED

TEST(ORLO_TEST_KEY_SUITE, VerifiesReleasesSignedWithTheConfiguredKeyOnly) {
    const auto key = builtInReleaseKey();
    ASSERT_TRUE(key);
    ASSERT_TRUE(*key) << key->error().message();
    const test::ReleaseSigner maker(seed);
    const test::ReleaseSigner stranger;
    EXPECT_EQ(**key, maker.publicKey());

    const std::string version = "2222222-2";
    const std::string digest = test::sha256Hex("MZ neues Programm");
    EXPECT_TRUE(net::verifyRelease(**key, version, digest, maker.sign(net::releaseSignedText(version, digest))));
    EXPECT_FALSE(net::verifyRelease(**key, version, digest, stranger.sign(net::releaseSignedText(version, digest))));
}

#else

TEST(ORLO_TEST_KEY_SUITE, NoneWithoutTheSetting) { EXPECT_FALSE(builtInReleaseKey()); }

#endif

}  // namespace
}  // namespace orlo
