#include "agent/screen/share.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>

#include "agent/screen/encoder.hpp"
#include "agent/screen/jpeg.hpp"

namespace orlo {
namespace {

struct Colour {
    std::uint8_t r, g, b;
};

const Colour kPalette[] = {{255, 0, 0}, {0, 200, 0}, {0, 0, 255}, {250, 250, 0}, {0, 180, 180}, {90, 30, 160}};

Colour colourOf(std::uint32_t n) { return kPalette[n % std::size(kPalette)]; }

Tile solidTile(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, Colour c) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w * h * 4));
    for (std::size_t i = 0; i < px.size(); i += 4) {
        px[i] = c.b;
        px[i + 1] = c.g;
        px[i + 2] = c.r;
    }
    JpegCompressor comp;
    auto jpeg = comp.compressBGRX(px.data(), static_cast<int>(w), static_cast<int>(h), static_cast<int>(w * 4), 90);
    EXPECT_TRUE(jpeg.has_value());
    return Tile{x, y, w, h, jpeg ? std::vector<std::uint8_t>(jpeg->begin(), jpeg->end()) : std::vector<std::uint8_t>{}};
}

std::vector<std::uint8_t> chunk(std::uint32_t seq, std::uint32_t index, std::uint32_t count,
                                std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> c(8 + payload.size());
    for (int i = 0; i < 4; ++i) c[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(seq >> (24 - 8 * i));
    c[4] = static_cast<std::uint8_t>(index >> 8);
    c[5] = static_cast<std::uint8_t>(index);
    c[6] = static_cast<std::uint8_t>(count >> 8);
    c[7] = static_cast<std::uint8_t>(count);
    std::copy(payload.begin(), payload.end(), c.begin() + 8);
    return c;
}

const std::uint8_t* at(const RGBAImage& img, int x, int y) {
    return &img.Pix[(static_cast<std::size_t>(y) * img.W + x) * 4];
}

::testing::AssertionResult shows(const RGBAImage& img, int x, int y, Colour c) {
    const std::uint8_t* p = at(img, x, y);
    if (std::abs(p[0] - c.r) <= 6 && std::abs(p[1] - c.g) <= 6 && std::abs(p[2] - c.b) <= 6 && p[3] == 255)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") is " << int(p[0]) << "," << int(p[1])
                                         << "," << int(p[2]) << "," << int(p[3]) << ", want " << int(c.r) << ","
                                         << int(c.g) << "," << int(c.b) << ",255";
}

::testing::AssertionResult isBlank(const RGBAImage& img, int x, int y) {
    const std::uint8_t* p = at(img, x, y);
    if (p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") is not transparent black";
}

TEST(ShareRecv, GathersChunksIntoFrames) {
    // Frame n is a 32 x 16 picture whose left half has colour n; a step sends
    // piece `index` of that frame cut into `count` pieces.
    struct Step {
        std::uint32_t seq;
        std::uint32_t index;
        std::uint32_t count;
        bool drawn;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"in order", {{1, 0, 2, false}, {1, 1, 2, true}}},
        {"order 2, 0, 1", {{1, 2, 3, false}, {1, 0, 3, false}, {1, 1, 3, true}}},
        {"repeated chunk counted once", {{1, 0, 3, false}, {1, 0, 3, false}, {1, 2, 3, false}, {1, 1, 3, true}}},
        {"older frame after a newer one", {{6, 0, 1, true}, {5, 0, 2, false}, {5, 1, 2, false}}},
        {"the last frame again", {{6, 0, 1, true}, {6, 0, 1, false}}},
        {"incomplete older frame dropped", {{7, 0, 2, false}, {8, 0, 1, true}, {7, 1, 2, false}}},
        {"newer incomplete frame kept", {{10, 0, 2, false}, {9, 0, 1, true}, {10, 1, 2, true}}},
        {"frame zero", {{0, 0, 1, false}}},
        {"count disagrees with the first chunk", {{3, 0, 2, false}, {3, 2, 3, false}, {3, 1, 2, true}}},
        {"index not below count", {{1, 1, 1, false}, {1, 0, 0, false}, {1, 0, 1, true}}},
        {"a later smaller count does not complete the frame early", {{4, 0, 3, false}, {4, 1, 2, false}, {5, 0, 1, true}}},
        {"a fifth unfinished frame pushes out the oldest",
         {{1, 0, 2, false}, {2, 0, 2, false}, {3, 0, 2, false}, {4, 0, 2, false}, {5, 0, 2, false}, {1, 1, 2, false},
          {2, 1, 2, true}}},
        {"numbers above 2^31", {{0x80000001u, 0, 1, true}, {5, 0, 1, false}, {0xFFFFFFFFu, 0, 1, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shareRecv recv;
        for (const auto& s : c.steps) {
            SCOPED_TRACE("frame " + std::to_string(s.seq) + " chunk " + std::to_string(s.index) + "/" +
                         std::to_string(s.count));
            const auto frame = MarshalFrame(32, 16, {solidTile(0, 0, 16, 16, colourOf(s.seq))});
            std::span<const std::uint8_t> piece;
            if (s.index < s.count) {
                const std::size_t begin = frame.size() * s.index / s.count;
                const std::size_t end = frame.size() * (s.index + 1) / s.count;
                piece = std::span<const std::uint8_t>(frame).subspan(begin, end - begin);
            }
            const RGBAImage* got = recv.onChunk(chunk(s.seq, s.index, s.count, piece));
            ASSERT_EQ(got != nullptr, s.drawn);
            if (got) {
                EXPECT_EQ(got->W, 32);
                EXPECT_EQ(got->H, 16);
                EXPECT_TRUE(shows(*got, 8, 8, colourOf(s.seq)));
                EXPECT_TRUE(isBlank(*got, 24, 8));
            }
        }
    }
}

TEST(ShareRecv, AFrameThatWouldHoldBackTooManyBytesIsDropped) {
    // Frame 1 starts with a drawable picture and goes on with 40000-byte
    // chunks past the limit: it never completes. Frame 2 still does.
    const auto picture = MarshalFrame(32, 16, {solidTile(0, 0, 16, 16, colourOf(1))});
    const std::uint32_t count = kSharePendingBytes / 40000 + 2;
    const std::vector<std::uint8_t> filler(40000, 0);
    shareRecv recv;
    EXPECT_FALSE(recv.onChunk(chunk(1, 0, count, picture)));
    for (std::uint32_t i = 1; i < count; ++i) ASSERT_FALSE(recv.onChunk(chunk(1, i, count, filler))) << i;
    EXPECT_TRUE(recv.onChunk(chunk(2, 0, 1, picture)));
}

TEST(ShareRecv, IgnoresMessagesShorterThanAChunkHeader) {
    shareRecv recv;
    const std::vector<std::uint8_t> header = chunk(1, 0, 1, {});
    for (std::size_t n = 0; n < 8; ++n) {
        EXPECT_EQ(recv.onChunk(std::span<const std::uint8_t>(header).first(n)), nullptr) << n;
    }
}

TEST(ShareRecv, RefusesUnacceptableFramesWithoutTouchingTheCanvas) {
    auto withHeader = [](std::uint8_t format, std::uint32_t w, std::uint32_t h) {
        auto f = MarshalFrame(w, h, {solidTile(0, 0, 16, 16, colourOf(3))});
        f[0] = format;
        return f;
    };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> frame;
    };
    const Case cases[] = {
        {"empty", {}},
        {"six bytes", {1, 0, 32, 0, 16, 0}},
        {"format byte 2", withHeader(2, 32, 16)},
        {"width 0", withHeader(1, 0, 16)},
        {"height 0", withHeader(1, 32, 0)},
        {"9000 wide", withHeader(1, 9000, 16)},
        {"8193 high", withHeader(1, 32, 8193)},
        // Seven bytes must not make a canvas of 256 MiB.
        {"8192 x 8192", {1, 0x20, 0, 0x20, 0, 0, 0}},
        {"4097 x 4096", withHeader(1, 4097, 4096)},
    };
    shareRecv recv;
    const auto good = MarshalFrame(32, 16, {solidTile(0, 0, 16, 16, colourOf(1))});
    ASSERT_NE(recv.onChunk(chunk(1, 0, 1, good)), nullptr);
    std::uint32_t seq = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(recv.onChunk(chunk(seq++, 0, 1, c.frame)), nullptr);
    }
    // The canvas is still the first frame's; 8192 is still allowed.
    const RGBAImage* img = recv.onChunk(chunk(seq++, 0, 1, MarshalFrame(32, 16, {})));
    ASSERT_NE(img, nullptr);
    EXPECT_TRUE(shows(*img, 8, 8, colourOf(1)));
    img = recv.onChunk(chunk(seq++, 0, 1, MarshalFrame(8192, 2, {})));
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->W, 8192);
}

// A tile whose header claims a size it does not hold.
std::vector<std::uint8_t> withClaimedSize(std::vector<std::uint8_t> jpeg, std::uint16_t w, std::uint16_t h) {
    // Width and height live in the start-of-frame segment.
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = static_cast<std::uint8_t>(h >> 8), jpeg[i + 6] = static_cast<std::uint8_t>(h);
            jpeg[i + 7] = static_cast<std::uint8_t>(w >> 8), jpeg[i + 8] = static_cast<std::uint8_t>(w);
            break;
        }
    }
    return jpeg;
}

// A forged tile header leaves no picture buffer of its size behind, and one
// of more pixels than allowed takes no memory at all.
TEST(ShareRecv, ForgedTileSizesLeaveNoLargeBufferBehind) {
    const Tile good = solidTile(0, 0, 16, 16, colourOf(0));
    JpegDecompressor dec;
    JpegPicture pic;
    ASSERT_TRUE(dec.decodeRGBA(good.JPEG, pic, kShareMaxSide));
    EXPECT_FALSE(dec.decodeRGBA(withClaimedSize(good.JPEG, 2048, 2048), pic, kShareMaxSide));
    EXPECT_EQ(pic.Pix.capacity(), 0u);
    EXPECT_FALSE(dec.decodeRGBA(withClaimedSize(good.JPEG, 8192, 8192), pic, kShareMaxSide, 48 * 16));
    EXPECT_EQ(pic.Pix.capacity(), 0u);
    ASSERT_TRUE(dec.decodeRGBA(good.JPEG, pic, kShareMaxSide));
    EXPECT_EQ(pic.W, 16);
}

TEST(ShareRecv, SkipsTilesThatDoNotDecodeAndDrawsTheRest) {
    const Tile good = solidTile(0, 0, 16, 16, colourOf(0));
    struct Case {
        const char* name;
        std::vector<std::uint8_t> jpeg;
    };
    const Case cases[] = {
        {"garbage", std::vector<std::uint8_t>(300, 0x5A)},
        {"no bytes", {}},
        {"cut in half", std::vector<std::uint8_t>(good.JPEG.begin(), good.JPEG.begin() + good.JPEG.size() / 2)},
        {"header claims 60000 x 60000", withClaimedSize(good.JPEG, 60000, 60000)},
        {"more pixels than the canvas", withClaimedSize(good.JPEG, 64, 64)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shareRecv recv;
        const auto frame = MarshalFrame(48, 16, {solidTile(0, 0, 16, 16, colourOf(0)), Tile{16, 0, 16, 16, c.jpeg},
                                                 solidTile(32, 0, 16, 16, colourOf(2))});
        const RGBAImage* img = recv.onChunk(chunk(1, 0, 1, frame));
        ASSERT_NE(img, nullptr);
        EXPECT_TRUE(shows(*img, 8, 8, colourOf(0)));
        EXPECT_TRUE(isBlank(*img, 24, 8));
        EXPECT_TRUE(shows(*img, 40, 8, colourOf(2)));
    }
}

TEST(ShareRecv, DrawsATruncatedFrameAsFarAsItGoes) {
    const auto full = MarshalFrame(48, 16, {solidTile(0, 0, 16, 16, colourOf(0)), solidTile(16, 0, 16, 16, colourOf(1)),
                                            solidTile(32, 0, 16, 16, colourOf(2))});
    const std::size_t firstTwo = full.size() - (12 + solidTile(32, 0, 16, 16, colourOf(2)).JPEG.size());
    struct Case {
        const char* name;
        std::size_t keep;  // bytes of the full frame that arrive
        std::uint16_t announced;
        int drawnTiles;
    };
    const Case cases[] = {
        {"5 tiles announced, 2 present", firstTwo, 5, 2},
        {"third record header cut", firstTwo + 11, 3, 2},
        {"third JPEG one byte short", full.size() - 1, 3, 2},
        {"header only", 7, 3, 0},
        {"fewer announced than present", full.size(), 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> frame(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(c.keep));
        frame[5] = static_cast<std::uint8_t>(c.announced >> 8);
        frame[6] = static_cast<std::uint8_t>(c.announced);
        shareRecv recv;
        const RGBAImage* img = recv.onChunk(chunk(1, 0, 1, frame));
        ASSERT_NE(img, nullptr);
        for (int t = 0; t < 3; ++t) {
            if (t < c.drawnTiles) {
                EXPECT_TRUE(shows(*img, 16 * t + 8, 8, colourOf(t)));
            } else {
                EXPECT_TRUE(isBlank(*img, 16 * t + 8, 8));
            }
        }
    }
}

TEST(ShareRecv, KeepsTheCanvasUntilTheSizeChanges) {
    shareRecv recv;
    const RGBAImage* img = recv.onChunk(chunk(1, 0, 1, MarshalFrame(64, 32, {solidTile(0, 0, 16, 16, colourOf(0))})));
    ASSERT_NE(img, nullptr);
    img = recv.onChunk(chunk(2, 0, 1, MarshalFrame(64, 32, {solidTile(16, 16, 16, 16, colourOf(1))})));
    ASSERT_NE(img, nullptr);
    EXPECT_TRUE(shows(*img, 8, 8, colourOf(0)));  // drawn by frame 1, kept
    EXPECT_TRUE(shows(*img, 24, 24, colourOf(1)));
    EXPECT_TRUE(isBlank(*img, 40, 8));

    // Tiles replace what is under them, and are clipped at the edges.
    img = recv.onChunk(chunk(3, 0, 1,
                             MarshalFrame(64, 32, {solidTile(8, 8, 16, 16, colourOf(2)), solidTile(56, 24, 16, 16, colourOf(3)),
                                                   solidTile(64, 0, 16, 16, colourOf(4))})));
    ASSERT_NE(img, nullptr);
    EXPECT_TRUE(shows(*img, 4, 4, colourOf(0)));
    EXPECT_TRUE(shows(*img, 12, 12, colourOf(2)));
    EXPECT_TRUE(shows(*img, 28, 28, colourOf(1)));
    EXPECT_TRUE(shows(*img, 63, 31, colourOf(3)));

    img = recv.onChunk(chunk(4, 0, 1, MarshalFrame(40, 20, {solidTile(16, 0, 16, 16, colourOf(5))})));
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->W, 40);
    EXPECT_EQ(img->H, 20);
    EXPECT_EQ(img->Pix.size(), 40u * 20 * 4);
    EXPECT_TRUE(isBlank(*img, 4, 4));
    EXPECT_TRUE(shows(*img, 24, 8, colourOf(5)));
}

TEST(ShareRecv, ReassemblesEncodedFramesSentInAnyChunkOrder) {
    Frame f;
    f.W = 1280;
    f.H = 720;
    f.Stride = 4 * f.W;
    f.Pix.resize(static_cast<std::size_t>(f.Stride * f.H));
    auto paint = [&](int x0, int y0, int w, int h, Colour c) {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) {
                std::uint8_t* p = &f.Pix[static_cast<std::size_t>(y * f.Stride + 4 * x)];
                p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = 0;
            }
    };
    for (int y = 0; y < f.H; y += 80)
        for (int x = 0; x < f.W; x += 80) paint(x, y, 80, 80, colourOf(static_cast<std::uint32_t>(x / 80 + y / 80)));

    Encoder enc;
    enc.Quality = 90;
    shareRecv recv;
    std::mt19937 rng(5);
    auto send = [&](std::uint32_t seq) -> const RGBAImage* {
        auto tiles = enc.Encode(f);
        EXPECT_TRUE(tiles.has_value());
        auto chunks = Chunks(seq, MarshalFrame(f.W, f.H, *tiles));
        std::shuffle(chunks.begin(), chunks.end(), rng);
        const RGBAImage* img = nullptr;
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            img = recv.onChunk(chunks[i]);
            EXPECT_EQ(img != nullptr, i + 1 == chunks.size()) << "chunk " << i << " of " << chunks.size();
        }
        return img;
    };

    const RGBAImage* img = send(1);
    ASSERT_NE(img, nullptr);
    for (int y = 0; y < f.H; y += 80)
        for (int x = 0; x < f.W; x += 80)
            ASSERT_TRUE(shows(*img, x + 40, y + 40, colourOf(static_cast<std::uint32_t>(x / 80 + y / 80))));

    paint(600, 300, 20, 20, {255, 255, 255});
    img = send(2);
    ASSERT_NE(img, nullptr);
    EXPECT_TRUE(shows(*img, 610, 310, {255, 255, 255}));
    EXPECT_TRUE(shows(*img, 40, 40, colourOf(0)));
}

}  // namespace
}  // namespace orlo
