#include "agent/screen/encoder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "agent/screen/jpeg.hpp"

namespace orlo {
namespace {

struct Rect {
    std::int64_t X, Y, W, H;
    bool operator==(const Rect&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Rect& r) {
    return os << "{" << r.X << "," << r.Y << " " << r.W << "x" << r.H << "}";
}

std::vector<Rect> rects(const std::vector<Tile>& tiles) {
    std::vector<Rect> out;
    for (const auto& t : tiles) out.push_back({t.X, t.Y, t.W, t.H});
    return out;
}

// A frame whose rows are padded beyond 4 * W, so every offset computation
// has to use the stride.
Frame makeFrame(std::int64_t w, std::int64_t h, std::int64_t padding = 12) {
    Frame f;
    f.W = w;
    f.H = h;
    f.Stride = 4 * w + padding;
    f.Pix.assign(static_cast<std::size_t>(f.Stride * h), 0);
    for (std::int64_t y = 0; y < h; ++y) {
        for (std::int64_t x = 0; x < w; ++x) {
            std::uint8_t* p = &f.Pix[static_cast<std::size_t>(y * f.Stride + 4 * x)];
            p[0] = static_cast<std::uint8_t>(x * 3 + y);
            p[1] = static_cast<std::uint8_t>(x + y * 5);
            p[2] = static_cast<std::uint8_t>(x ^ y);
            p[3] = 0;
        }
    }
    return f;
}

std::uint8_t* pixel(Frame& f, std::int64_t x, std::int64_t y) {
    return &f.Pix[static_cast<std::size_t>(y * f.Stride + 4 * x)];
}

std::vector<Rect> wholeFrame(std::int64_t w, std::int64_t h) {
    std::vector<Rect> out;
    for (std::int64_t y = 0; y < h; y += 64) out.push_back({0, y, w, std::min<std::int64_t>(64, h - y)});
    return out;
}

std::vector<Tile> encodeOK(Encoder& enc, const Frame& f) {
    auto tiles = enc.Encode(f);
    EXPECT_TRUE(tiles.has_value()) << tiles.error().message();
    return tiles ? std::move(*tiles) : std::vector<Tile>{};
}

TEST(Encoder, FirstFrameIsCutIntoFullWidthBands) {
    struct Case {
        std::int64_t w, h;
    };
    const Case cases[] = {{1920, 1080}, {1000, 70}, {1, 1}, {64, 64}, {65, 129}, {63, 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        Encoder enc;
        Frame f = makeFrame(c.w, c.h);
        auto tiles = encodeOK(enc, f);
        EXPECT_EQ(rects(tiles), wholeFrame(c.w, c.h));
        JpegDecompressor dec;
        for (const auto& t : tiles) {
            JpegPicture pic;
            ASSERT_TRUE(dec.decodeRGBA(t.JPEG, pic, 8192).has_value());
            EXPECT_EQ(pic.W, t.W);
            EXPECT_EQ(pic.H, t.H);
        }
    }
    Encoder enc;
    EXPECT_EQ(encodeOK(enc, makeFrame(1920, 1080)).size(), 17u);
}

// Tiles compressed side by side must each come out as if compressed alone:
// no tile may get another's pixels or output buffer.
TEST(Encoder, TilesCompressedTogetherMatchTilesCompressedAlone) {
    Frame f = makeFrame(1000, 600);
    for (std::int64_t y = 0; y < f.H; ++y) {
        for (std::int64_t x = 0; x < f.W; ++x) pixel(f, x, y)[2] = static_cast<std::uint8_t>(y / 64 * 40 + x / 97);
    }
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Encoder enc;
        auto tiles = encodeOK(enc, f);
        ASSERT_EQ(tiles.size(), 10u);
        JpegCompressor alone;
        for (const auto& t : tiles) {
            const std::uint8_t* start = &f.Pix[static_cast<std::size_t>(t.Y * f.Stride + 4 * t.X)];
            auto want = alone.compressBGRX(start, static_cast<int>(t.W), static_cast<int>(t.H),
                                           static_cast<int>(f.Stride), enc.Quality);
            ASSERT_TRUE(want.has_value());
            EXPECT_TRUE(std::equal(t.JPEG.begin(), t.JPEG.end(), want->begin(), want->end())) << "tile at y " << t.Y;
        }
    }
}

TEST(Encoder, ChangedColumnsBecomeTilesJoinedIntoRuns) {
    struct Change {
        std::int64_t x, y;
        int byte;  // which byte of the pixel changes; 3 is the unused one
    };
    struct Case {
        const char* name;
        std::int64_t w, h;
        std::vector<Change> changes;
        std::vector<Rect> want;
    };
    const Case cases[] = {
        {"nothing", 1000, 200, {}, {}},
        {"one pixel", 1920, 1080, {{100, 70, 0}}, {{64, 64, 64, 64}}},
        {"columns 0 and 2", 1000, 200, {{5, 5, 1}, {130, 60, 2}}, {{0, 0, 64, 64}, {128, 0, 64, 64}}},
        {"columns 0 and 1 joined", 1000, 200, {{63, 0, 0}, {64, 63, 0}}, {{0, 0, 128, 64}}},
        {"narrow last column", 1000, 200, {{999, 10, 0}}, {{960, 0, 40, 64}}},
        {"run reaching the right edge", 1000, 200, {{900, 10, 0}, {999, 10, 0}}, {{896, 0, 104, 64}}},
        {"short last band", 1000, 200, {{0, 199, 0}}, {{0, 192, 64, 8}}},
        {"only the fourth byte", 1000, 200, {{500, 100, 3}}, {{448, 64, 64, 64}}},
        {"bands in order", 1000, 200,
         {{700, 150, 0}, {10, 150, 0}, {300, 3, 0}},
         {{256, 0, 64, 64}, {0, 128, 64, 64}, {640, 128, 64, 64}}},
        {"whole band", 130, 200, {{0, 64, 0}, {64, 64, 0}, {129, 64, 0}}, {{0, 64, 130, 64}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Encoder enc;
        Frame f = makeFrame(c.w, c.h);
        encodeOK(enc, f);
        for (const auto& ch : c.changes) pixel(f, ch.x, ch.y)[ch.byte] ^= 0x80;
        EXPECT_EQ(rects(encodeOK(enc, f)), c.want);
        // The receiver now has these pixels: the same frame again is no news.
        EXPECT_TRUE(encodeOK(enc, f).empty());
    }
}

TEST(Encoder, ResetAndSizeChangeSendTheWholeFrame) {
    Encoder enc;
    Frame f = makeFrame(300, 100);
    encodeOK(enc, f);
    enc.Reset();
    EXPECT_EQ(rects(encodeOK(enc, f)), wholeFrame(300, 100));
    EXPECT_TRUE(encodeOK(enc, f).empty());

    Frame g = makeFrame(200, 100);
    EXPECT_EQ(rects(encodeOK(enc, g)), wholeFrame(200, 100));
    Frame h = makeFrame(200, 130);
    EXPECT_EQ(rects(encodeOK(enc, h)), wholeFrame(200, 130));
}

// A frame its desktop marks Unchanged is not compared again, unless the
// encoder has no complete copy of the previous frame.
TEST(Encoder, UnchangedFramesAreTakenOnTrust) {
    Encoder enc;
    Frame f = makeFrame(300, 100);
    encodeOK(enc, f);
    pixel(f, 10, 10)[0] ^= 0xFF;  // a desktop that marks this Unchanged would be wrong
    f.Unchanged = true;
    EXPECT_TRUE(encodeOK(enc, f).empty());

    enc.Reset();
    EXPECT_EQ(rects(encodeOK(enc, f)), wholeFrame(300, 100));

    // After a failure the pixels of the last frame are not all sent.
    f.Unchanged = false;
    pixel(f, 10, 10)[0] ^= 0xFF;
    enc.Quality = 101;
    ASSERT_FALSE(enc.Encode(f).has_value());
    enc.Quality = 70;
    f.Unchanged = true;
    EXPECT_EQ(rects(encodeOK(enc, f)), wholeFrame(300, 100));
}

TEST(Encoder, FailedCompressionLeavesThePreviousPictureAsTheReceiverHasIt) {
    // Quality 101 makes the JPEG encoder refuse every tile.
    // The encoder has sent another picture before, so its memory of what
    // the receiver has is not blank.
    Encoder enc;
    encodeOK(enc, makeFrame(299, 100));
    Frame f = makeFrame(300, 100);
    enc.Quality = 101;
    auto failed = enc.Encode(f);
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().message().find("tjCompress2"), std::string::npos) << failed.error().message();

    // The failed whole frame still took the size and a blank picture: what
    // the receiver has is nothing, so everything not blank is sent now.
    enc.Quality = 70;
    Frame blank = f;
    std::fill(blank.Pix.begin(), blank.Pix.end(), 0);
    pixel(blank, 250, 90)[2] = 200;
    EXPECT_EQ(rects(encodeOK(enc, blank)), (std::vector<Rect>{{192, 64, 64, 36}}));

    // A change whose tile failed is not forgotten: the whole frame goes.
    pixel(blank, 10, 10)[0] = 1;
    enc.Quality = 101;
    ASSERT_FALSE(enc.Encode(blank).has_value());
    enc.Quality = 70;
    EXPECT_EQ(rects(encodeOK(enc, blank)), (std::vector<Rect>{{0, 0, 300, 64}, {0, 64, 300, 36}}));

    EXPECT_TRUE(encodeOK(enc, blank).empty());
}

// An encoder whose n-th tile from now on fails. Tiles are compressed on
// several threads, so which tile is the n-th one varies.
class FailingEncoder : public Encoder {
public:
    std::atomic<int> failAt{0};
    Result<Tile> encodeRect(const Frame& f, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) override {
        if (failAt.fetch_sub(1) == 1) return fail(std::string("kaputt"));
        return Encoder::encodeRect(f, x, y, w, h);
    }
};

// Tiles compressed before the failing one never reached the receiver.
TEST(Encoder, FailureAfterSomeTilesLeavesNoAreaStale) {
    FailingEncoder enc;
    Frame f = makeFrame(256, 128);
    const std::vector<Rect> whole = {{0, 0, 256, 64}, {0, 64, 256, 64}};
    // A whole frame failing in its second band.
    enc.failAt = 2;
    ASSERT_FALSE(enc.Encode(f).has_value());
    EXPECT_EQ(rects(encodeOK(enc, f)), whole);

    // Changes in two tiles of a band, the second failing.
    pixel(f, 10, 10)[0] ^= 0xFF;   // column 0
    pixel(f, 150, 10)[0] ^= 0xFF;  // column 2: a tile of its own
    enc.failAt = 2;
    ASSERT_FALSE(enc.Encode(f).has_value());
    EXPECT_EQ(rects(encodeOK(enc, f)), whole);
    EXPECT_TRUE(encodeOK(enc, f).empty());
}

// An encoder whose third tile runs out of memory.
class ThrowingEncoder : public Encoder {
public:
    std::atomic<int> calls{0};
    Result<Tile> encodeRect(const Frame& f, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) override {
        if (calls.fetch_add(1) == 2) throw std::bad_alloc();
        return Encoder::encodeRect(f, x, y, w, h);
    }
};

// Out of memory in one tile job (on the pool's threads or the caller's) ends
// that frame with an error, not the process, and the next frame goes whole.
TEST(Encoder, TileOutOfMemoryFailsTheFrameOnly) {
    ThrowingEncoder enc;
    Frame f = makeFrame(64, 512);  // eight bands: eight tiles
    ASSERT_FALSE(enc.Encode(f).has_value());
    EXPECT_EQ(rects(encodeOK(enc, f)).size(), 8u);
}

struct Colour {
    std::uint8_t r, g, b;
};

TEST(Encoder, TilesDecodeToTheSourceColours) {
    // 16 x 16 blocks of solid colours, so chroma subsampling loses nothing
    // inside a block; the fourth byte is noise that must not matter.
    const Colour palette[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0},
                              {0, 255, 255}, {255, 0, 255}, {30, 60, 90}, {200, 150, 100}};
    const std::int64_t w = 200, h = 90;
    Frame f = makeFrame(w, h, 8);
    std::srand(7);
    auto colourAt = [&](std::int64_t x, std::int64_t y) { return palette[(x / 16 + 3 * (y / 16)) % 8]; };
    for (std::int64_t y = 0; y < h; ++y) {
        for (std::int64_t x = 0; x < w; ++x) {
            Colour c = colourAt(x, y);
            std::uint8_t* p = pixel(f, x, y);
            p[0] = c.b;
            p[1] = c.g;
            p[2] = c.r;
            p[3] = static_cast<std::uint8_t>(std::rand());
        }
    }
    Encoder enc;
    enc.Quality = 95;
    auto tiles = encodeOK(enc, f);
    ASSERT_EQ(tiles.size(), 2u);
    JpegDecompressor dec;
    for (const auto& t : tiles) {
        JpegPicture pic;
        ASSERT_TRUE(dec.decodeRGBA(t.JPEG, pic, 8192).has_value());
        ASSERT_EQ(pic.W, t.W);
        ASSERT_EQ(pic.H, t.H);
        int worst = 0;
        for (std::int64_t y = 0; y < t.H; ++y) {
            for (std::int64_t x = 0; x < t.W; ++x) {
                // Block edges blur a little; judge the block interiors.
                std::int64_t fx = t.X + x, fy = t.Y + y;
                if (fx % 16 < 2 || fx % 16 > 13 || fy % 16 < 2 || fy % 16 > 13) continue;
                Colour want = colourAt(fx, fy);
                const std::uint8_t* got = &pic.Pix[static_cast<std::size_t>((y * pic.W + x) * 4)];
                worst = std::max({worst, std::abs(got[0] - want.r), std::abs(got[1] - want.g),
                                  std::abs(got[2] - want.b)});
                ASSERT_EQ(got[3], 255);
            }
        }
        EXPECT_LE(worst, 12) << "tile at y " << t.Y;
    }

    // The fourth byte does not reach the JPEG at all.
    Frame g = f;
    for (std::int64_t y = 0; y < h; ++y)
        for (std::int64_t x = 0; x < w; ++x) pixel(g, x, y)[3] ^= 0xFF;
    auto a = enc.encodeRect(f, 64, 10, 100, 50);
    auto b = enc.encodeRect(g, 64, 10, 100, 50);
    ASSERT_TRUE(a && b);
    EXPECT_EQ((Rect{a->X, a->Y, a->W, a->H}), (Rect{64, 10, 100, 50}));
    EXPECT_EQ(a->JPEG, b->JPEG);
}

// The start-of-frame markers up to the first scan: a baseline file has SOF0
// only (no progressive or arithmetic coding).
std::vector<int> frameMarkers(const std::vector<std::uint8_t>& jpeg) {
    std::vector<int> out;
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return {-1};
    std::size_t pos = 2;
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
        int marker = jpeg[pos + 1];
        if (marker == 0xDA) break;
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) out.push_back(marker);
        pos += 2 + ((jpeg[pos + 2] << 8) | jpeg[pos + 3]);
    }
    return out;
}

TEST(Encoder, TilesAreBaselineJPEGAtEveryQuality) {
    Frame f = makeFrame(150, 70);
    for (int q : {1, 10, 50, 95, 100}) {
        Encoder enc;
        enc.Quality = q;
        for (const auto& t : encodeOK(enc, f)) {
            EXPECT_EQ(frameMarkers(t.JPEG), std::vector<int>{0xC0}) << "quality " << q;
        }
    }
}

TEST(MarshalFrame, LaysOutHeaderAndTilesBigEndian) {
    EXPECT_EQ(MarshalFrame(1920, 1080, {}), (std::vector<std::uint8_t>{1, 0x07, 0x80, 0x04, 0x38, 0, 0}));

    std::vector<Tile> tiles = {
        {1, 2, 3, 4, {0xAA, 0xBB}},
        {0x1234, 0x0102, 0x10, 0x20, {}},
        {0x10005, 6, 7, 8, {0xCC}},  // coordinates keep their low 16 bits
    };
    std::vector<std::uint8_t> want = {
        1, 0x23, 0x45, 0x00, 0x09, 0x00, 0x03,
        0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00, 0x00, 0x00, 0x02, 0xAA, 0xBB,
        0x12, 0x34, 0x01, 0x02, 0x00, 0x10, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x05, 0x00, 0x06, 0x00, 0x07, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01, 0xCC,
    };
    EXPECT_EQ(MarshalFrame(0x12345, 9, tiles), want);

    std::vector<Tile> big = {{0, 0, 1, 1, std::vector<std::uint8_t>(0x010203, 7)}};
    auto frame = MarshalFrame(1, 1, big);
    ASSERT_EQ(frame.size(), 7u + 12 + 0x010203);
    EXPECT_EQ(std::vector<std::uint8_t>(frame.begin() + 15, frame.begin() + 19),
              (std::vector<std::uint8_t>{0x00, 0x01, 0x02, 0x03}));
}

TEST(Chunks, CutFramesIntoNumberedPiecesThatFitOneMessage) {
    struct Case {
        std::size_t size;
        std::vector<std::size_t> chunkSizes;
    };
    const Case cases[] = {
        {0, {}},
        {1, {9}},
        {16375, {16383}},
        {16376, {16384}},
        {16377, {16384, 9}},
        {3 * 16376, {16384, 16384, 16384}},
        {3 * 16376 + 100, {16384, 16384, 16384, 108}},
    };
    const std::uint32_t seq = 0xA1B2C3D4;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        std::vector<std::uint8_t> data(c.size);
        for (std::size_t i = 0; i < c.size; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
        auto chunks = Chunks(seq, data);
        ASSERT_EQ(chunks.size(), c.chunkSizes.size());
        std::vector<std::uint8_t> joined;
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            const auto& ch = chunks[i];
            ASSERT_EQ(ch.size(), c.chunkSizes[i]);
            // The WebRTC layer cannot receive messages above 65535 bytes.
            EXPECT_LE(ch.size(), 16384u);
            EXPECT_EQ(std::vector<std::uint8_t>(ch.begin(), ch.begin() + 8),
                      (std::vector<std::uint8_t>{0xA1, 0xB2, 0xC3, 0xD4, 0, static_cast<std::uint8_t>(i), 0,
                                                 static_cast<std::uint8_t>(chunks.size())}));
            joined.insert(joined.end(), ch.begin() + 8, ch.end());
        }
        EXPECT_EQ(joined, data);
    }
}

}  // namespace
}  // namespace orlo
