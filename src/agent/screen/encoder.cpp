#include "agent/screen/encoder.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "agent/screen/tile_pool.hpp"

namespace orlo {

namespace {

void put16(std::vector<std::uint8_t>& out, std::uint64_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void put32(std::vector<std::uint8_t>& out, std::uint64_t v) {
    put16(out, v >> 16);
    put16(out, v);
}

// A tile needs memory (its JPEG, a compressor); when there is none, the frame
// fails like one whose JPEG failed, and the next one goes whole. Shared and
// made at start, so reporting it allocates nothing.
const Error ErrTileMemory = Error::sentinel("Kachel: nicht genug Speicher");

}  // namespace

Result<std::vector<Tile>> Encoder::Encode(const Frame& frame) {
    const std::int64_t W = frame.W;
    const std::int64_t H = frame.H;
    const bool whole = !prevValid || w != W || h != H;
    if (!whole && frame.Unchanged && prevIsLastFrame) return std::vector<Tile>{};
    prevIsLastFrame = false;
    if (whole) {
        // The old contents need no clearing: a whole frame overwrites every
        // compared byte, and a failure clears what is left.
        prev.resize(frame.Pix.size());
        prevValid = true;
        w = W;
        h = H;
    }
    std::vector<Tile> tiles;
    if (W <= 0 || H <= 0) return tiles;

    // Bands are compared before any tile is compressed: tiles never
    // overlap, so what one tile copies into `prev` is never compared again
    // in this call.
    rects.clear();
    for (std::int64_t y0 = 0; y0 < H; y0 += kTileSize) findChanges(frame, y0, whole);

    // Job i < n compresses tile i and copies it into `prev`, unless another
    // thread copied it meanwhile: jobs n .. 2n-1 copy the tiles from the
    // last one back, for the threads that run out of tiles to compress
    // while others still compress theirs. The copy does not depend on the
    // compression (a failure resets `prev` below).
    const std::size_t n = rects.size();
    tiles.resize(n);
    errors.assign(n, std::nullopt);
    if (copyClaims.size() < n) copyClaims = std::vector<std::atomic<bool>>(n);
    for (std::size_t i = 0; i < n; ++i) copyClaims[i].store(false, std::memory_order_relaxed);
    const auto stride = static_cast<std::size_t>(frame.Stride);
    auto copy = [&](std::size_t i) {
        if (copyClaims[i].exchange(true)) return;
        const Rect& r = rects[i];
        const auto bytes = static_cast<std::size_t>(4 * r.w);
        std::size_t off = static_cast<std::size_t>(r.y) * stride + static_cast<std::size_t>(4 * r.x);
        for (std::int64_t row = 0; row < r.h; ++row, off += stride) {
            std::memcpy(prev.data() + off, frame.Pix.data() + off, bytes);
        }
    };
    auto job = [&](std::size_t i) {
        if (i >= n) {
            copy(2 * n - 1 - i);
            return;
        }
        const Rect& r = rects[i];
        try {
            auto tile = encodeRect(frame, r.x, r.y, r.w, r.h);
            if (tile) {
                tiles[i] = std::move(*tile);
            } else {
                errors[i] = std::move(tile.error());
            }
        } catch (const std::bad_alloc&) {
            errors[i] = ErrTileMemory;
        }
        copy(i);  // while the tile's pixels are still in this core's cache
    };
    // A single tile is done at once on this thread, pool or not.
    TilePool::shared().run(n > 1 ? 2 * n : n, job);

    for (auto& err : errors) {
        if (!err) continue;
        // The tiles go nowhere, yet `prev` holds them as sent. Of a whole
        // frame the receiver got nothing: comparing the next frame with
        // zeros makes all of it go again. Otherwise the next frame goes
        // whole, or those areas would stay stale.
        if (whole) {
            std::memset(prev.data(), 0, prev.size());
        } else {
            prevValid = false;
        }
        return fail(std::move(*err));
    }
    prevIsLastFrame = true;
    return tiles;
}

void Encoder::findChanges(const Frame& frame, std::int64_t y0, bool whole) {
    const std::int64_t W = frame.W;
    const std::int64_t cols = (W + kTileSize - 1) / kTileSize;
    const std::int64_t bh = std::min(kTileSize, frame.H - y0);
    const auto stride = static_cast<std::size_t>(frame.Stride);
    changed.assign(static_cast<std::size_t>(cols), whole ? 1 : 0);
    if (!whole) {
        // Row by row rather than column by column, so memory is read front
        // to back; a whole row that matches settles every column at once,
        // and a column that differs is not compared again.
        const std::uint8_t* cur = frame.Pix.data();
        const std::uint8_t* old = prev.data();
        const auto rowBytes = static_cast<std::size_t>(4 * W);
        std::int64_t open = cols;
        std::size_t off = static_cast<std::size_t>(y0) * stride;
        for (std::int64_t r = 0; r < bh && open > 0; ++r, off += stride) {
            if (open == cols && std::memcmp(cur + off, old + off, rowBytes) == 0) continue;
            for (std::int64_t i = 0; i < cols; ++i) {
                if (changed[static_cast<std::size_t>(i)]) continue;
                const auto n = static_cast<std::size_t>(4 * std::min(kTileSize, W - kTileSize * i));
                const std::size_t at = off + static_cast<std::size_t>(4 * kTileSize * i);
                if (std::memcmp(cur + at, old + at, n) != 0) {
                    changed[static_cast<std::size_t>(i)] = 1;
                    --open;
                }
            }
        }
    }
    for (std::int64_t j = 0; j < cols;) {
        if (!changed[static_cast<std::size_t>(j)]) {
            ++j;
            continue;
        }
        std::int64_t k = j + 1;
        while (k < cols && changed[static_cast<std::size_t>(k)]) ++k;
        const std::int64_t x = kTileSize * j;
        rects.push_back(Rect{x, y0, std::min(W, kTileSize * k) - x, bh});
        j = k;
    }
}

Result<Tile> Encoder::encodeRect(const Frame& frame, std::int64_t x, std::int64_t y, std::int64_t w,
                                 std::int64_t h) {
    auto jpeg = takeCompressor();
    const std::uint8_t* start = frame.Pix.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(frame.Stride) +
                                static_cast<std::size_t>(4 * x);
    auto bytes = jpeg->compressBGRX(start, static_cast<int>(w), static_cast<int>(h),
                                    static_cast<int>(frame.Stride), Quality);
    Result<Tile> tile = bytes ? Result<Tile>(Tile{x, y, w, h, std::vector<std::uint8_t>(bytes->begin(), bytes->end())})
                              : fail(std::move(bytes.error()));
    giveBack(std::move(jpeg));
    return tile;
}

std::unique_ptr<JpegCompressor> Encoder::takeCompressor() {
    std::lock_guard lock(compressorsMu);
    if (idleCompressors.empty()) return std::make_unique<JpegCompressor>();
    auto jpeg = std::move(idleCompressors.back());
    idleCompressors.pop_back();
    return jpeg;
}

void Encoder::giveBack(std::unique_ptr<JpegCompressor> jpeg) {
    std::lock_guard lock(compressorsMu);
    idleCompressors.push_back(std::move(jpeg));
}

std::vector<std::uint8_t> MarshalFrame(std::int64_t w, std::int64_t h, const std::vector<Tile>& tiles) {
    std::size_t size = kFrameHeaderSize;
    for (const auto& t : tiles) size += kTileHeaderSize + t.JPEG.size();
    std::vector<std::uint8_t> out;
    out.reserve(size);
    out.push_back(kFrameFormat);
    put16(out, static_cast<std::uint64_t>(w));
    put16(out, static_cast<std::uint64_t>(h));
    put16(out, tiles.size());
    for (const auto& t : tiles) {
        put16(out, static_cast<std::uint64_t>(t.X));
        put16(out, static_cast<std::uint64_t>(t.Y));
        put16(out, static_cast<std::uint64_t>(t.W));
        put16(out, static_cast<std::uint64_t>(t.H));
        put32(out, t.JPEG.size());
        out.insert(out.end(), t.JPEG.begin(), t.JPEG.end());
    }
    return out;
}

std::vector<std::vector<std::uint8_t>> Chunks(std::uint32_t seq, std::span<const std::uint8_t> data) {
    const std::size_t count = (data.size() + kChunkPayload - 1) / kChunkPayload;
    std::vector<std::vector<std::uint8_t>> chunks;
    chunks.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t begin = kChunkPayload * i;
        const std::size_t end = std::min(data.size(), begin + kChunkPayload);
        std::vector<std::uint8_t> c;
        c.reserve(kChunkHeaderSize + (end - begin));
        put32(c, seq);
        put16(c, i);
        put16(c, count);
        c.insert(c.end(), data.begin() + static_cast<std::ptrdiff_t>(begin),
                 data.begin() + static_cast<std::ptrdiff_t>(end));
        chunks.push_back(std::move(c));
    }
    return chunks;
}

}  // namespace orlo
