// The third-party libraries link and behave on this platform. Above all this
// guards the Windows build, whose libraries are cross-built by scripts/setup.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <turbojpeg.h>

namespace {

TEST(Deps, OpenSslSha256OfAbc) {
    const unsigned char input[] = {'a', 'b', 'c'};
    std::array<unsigned char, 32> digest{};
    unsigned int len = 0;
    ASSERT_EQ(EVP_Digest(input, sizeof input, digest.data(), &len, EVP_sha256(), nullptr), 1);
    ASSERT_EQ(len, 32u);
    const std::array<unsigned char, 4> head{0xba, 0x78, 0x16, 0xbf};
    EXPECT_TRUE(std::equal(head.begin(), head.end(), digest.begin()));
    EXPECT_EQ(digest[31], 0xad);
}

TEST(Deps, OpenSslRandomBytes) {
    std::array<unsigned char, 32> a{}, b{};
    ASSERT_EQ(RAND_bytes(a.data(), a.size()), 1);
    ASSERT_EQ(RAND_bytes(b.data(), b.size()), 1);
    EXPECT_NE(a, b);
}

TEST(Deps, AsioRunsPostedWorkAndMakesTlsContext) {
    boost::asio::io_context io;
    bool ran = false;
    boost::asio::post(io, [&] { ran = true; });
    io.run();
    EXPECT_TRUE(ran);
    boost::system::error_code ec;
    boost::asio::ssl::context tls(boost::asio::ssl::context::tls_client);
    tls.set_verify_mode(boost::asio::ssl::verify_peer, ec);
    EXPECT_FALSE(ec) << ec.message();
}

TEST(Deps, TurboJpegRoundTripFromBgrx) {
    constexpr int w = 64, h = 64;
    std::vector<unsigned char> bgrx(w * h * 4);
    for (int i = 0; i < w * h; ++i) {  // a solid orange: R=224 G=106 B=16
        bgrx[i * 4 + 0] = 16;
        bgrx[i * 4 + 1] = 106;
        bgrx[i * 4 + 2] = 224;
    }
    tjhandle enc = tjInitCompress();
    ASSERT_NE(enc, nullptr);
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(tjCompress2(enc, bgrx.data(), w, w * 4, h, TJPF_BGRX, &jpeg, &size, TJSAMP_420, 90, 0), 0)
        << tjGetErrorStr2(enc);
    tjDestroy(enc);

    tjhandle dec = tjInitDecompress();
    ASSERT_NE(dec, nullptr);
    std::vector<unsigned char> rgb(w * h * 3);
    ASSERT_EQ(tjDecompress2(dec, jpeg, size, rgb.data(), w, w * 3, h, TJPF_RGB, 0), 0) << tjGetErrorStr2(dec);
    tjDestroy(dec);
    tjFree(jpeg);
    EXPECT_NEAR(rgb[0], 224, 4);
    EXPECT_NEAR(rgb[1], 106, 4);
    EXPECT_NEAR(rgb[2], 16, 4);
}

TEST(Deps, JsonParsesWithoutExceptions) {
    auto bad = nlohmann::json::parse("{", nullptr, false);
    EXPECT_TRUE(bad.is_discarded());
    auto good = nlohmann::json::parse(R"({"a":[1,2]})", nullptr, false);
    ASSERT_FALSE(good.is_discarded());
    EXPECT_EQ(good["a"][1], 2);
}

}  // namespace
