// The screen's wire format: changed 64 x 64 tiles as JPEG, a frame record
// that carries them, and the chunks a frame is cut into for one data-channel
// message each. The customer's screen goes out in this format on "screen";
// the technician's shared screen comes in the same way on "share".
//
// Frame (all numbers unsigned big-endian):
//   u8 format (1), u16 width, u16 height, u16 tile count N, then N records of
//   u16 X, u16 Y, u16 W, u16 H, u32 length L and L bytes of a complete JPEG
//   file of W x H pixels.
// Chunk:
//   u32 frame sequence number, u16 chunk index, u16 chunk count, then up to
//   kChunkPayload bytes of the frame; every chunk but the last is full.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "agent/desktop/desktop.hpp"
#include "agent/screen/jpeg.hpp"
#include "base/error.hpp"

namespace orlo {

inline constexpr std::int64_t kTileSize = 64;           // column width and band height in pixels
inline constexpr std::uint8_t kFrameFormat = 1;          // first byte of every frame
inline constexpr std::size_t kFrameHeaderSize = 7;
inline constexpr std::size_t kTileHeaderSize = 12;
inline constexpr std::size_t kChunkHeaderSize = 8;
inline constexpr std::size_t kChunkPayload = 16376;      // so a chunk is at most 16384 bytes

// One changed rectangle of a frame, relative to its top-left corner, and the
// JPEG file of exactly that rectangle.
struct Tile {
    std::int64_t X = 0;
    std::int64_t Y = 0;
    std::int64_t W = 0;
    std::int64_t H = 0;
    std::vector<std::uint8_t> JPEG;
};

// Finds what changed since the previous frame and compresses it. The frame is
// cut into bands of 64 rows and columns of 64 pixels; adjacent changed
// columns of a band become one tile. Tiles never overlap, never cross a band,
// are 64 rows high except in the last band and a multiple of 64 pixels wide
// except where they reach the right edge. The tiles of a frame are
// compressed side by side on the process's TilePool. One encoder per stream;
// not safe for two threads at once.
class Encoder {
public:
    virtual ~Encoder() = default;

    // JPEG quality (1..100) for the tiles of the next Encode.
    int Quality = 70;

    // The changed tiles, bands top to bottom and left to right within a band;
    // empty when nothing changed. The first call, the first after Reset and
    // the first after a size change return tiles covering the whole frame.
    // On a JPEG failure no tiles are returned, and the next call returns the
    // whole frame. The frame must hold H rows of Stride bytes. A frame that
    // its desktop marked Unchanged is taken to hold the pixels of the frame
    // of the previous Encode, and is not compared again.
    Result<std::vector<Tile>> Encode(const Frame& frame);

    // One tile for the rectangle (x, y, w, h) of the frame, compressed from
    // the frame's own rows. Called for several tiles at once from different
    // threads; virtual so that tests can make one tile fail.
    virtual Result<Tile> encodeRect(const Frame& frame, std::int64_t x, std::int64_t y, std::int64_t w,
                                    std::int64_t h);

    // The next Encode sends the whole frame.
    void Reset() { prevValid = false; }

private:
    struct Rect {
        std::int64_t x, y, w, h;
    };

    // Appends the runs of changed columns of the band at y0 to `rects`.
    void findChanges(const Frame& frame, std::int64_t y0, bool whole);

    // What the receiver has been sent so far, laid out like the frame;
    // meaningless unless prevValid. Reset keeps the buffer, so a whole
    // frame after a reset does not pay for a fresh allocation.
    std::vector<std::uint8_t> prev;
    bool prevValid = false;
    bool prevIsLastFrame = false;  // the previous Encode succeeded: prev is that frame
    std::int64_t w = 0;  // size of the frame that prev belongs to
    std::int64_t h = 0;
    // Scratch of one Encode call, kept to spare the allocations.
    std::vector<std::uint8_t> changed;        // per column of the current band
    std::vector<Rect> rects;                  // the tiles to compress, in order
    std::vector<std::optional<Error>> errors;  // per tile: why it failed
    std::vector<std::atomic<bool>> copyClaims;  // per tile: copied into prev

    // Compressors of the threads working on this encoder's tiles, each taken
    // for one tile and given back, so handles and buffers last from frame to
    // frame. Not thread_local: MinGW's runtime frees a thread's TLS block
    // before it runs the thread's destructors, and an exiting stream thread
    // crashed in the compressor's.
    std::unique_ptr<JpegCompressor> takeCompressor();
    void giveBack(std::unique_ptr<JpegCompressor> jpeg);
    std::mutex compressorsMu;
    std::vector<std::unique_ptr<JpegCompressor>> idleCompressors;
};

// The frame bytes for a frame of w x h pixels and these tiles. Sizes and
// coordinates are written as their low 16 bits, unchecked.
std::vector<std::uint8_t> MarshalFrame(std::int64_t w, std::int64_t h, const std::vector<Tile>& tiles);

// The frame cut into chunks under sequence number `seq`, in index order;
// empty data gives no chunk.
std::vector<std::vector<std::uint8_t>> Chunks(std::uint32_t seq, std::span<const std::uint8_t> data);

}  // namespace orlo
