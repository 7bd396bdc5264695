// Reception of the technician's shared screen: chunks from the "share"
// channel are gathered into frames (encoder.hpp has the format), and every
// complete frame is drawn onto a canvas that holds the technician's screen as
// seen so far. The session makes a fresh receiver at every share start and
// hands each returned canvas to its ShareViewer.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "agent/screen/jpeg.hpp"
#include "agent/ui.hpp"

namespace orlo {

// Frames wider or higher than this are not drawn.
inline constexpr int kShareMaxSide = 8192;
// Nor frames of more pixels than this (two 4K screens side by side fit): a
// canvas of 8192 x 8192 would take 256 MiB on the word of a 7-byte frame.
inline constexpr std::int64_t kShareMaxPixels = 4096 * 4096;
// Unfinished frames held at once, and the bytes of their chunks.
inline constexpr std::size_t kSharePendingFrames = 4;
inline constexpr std::size_t kSharePendingBytes = 64 * 1024 * 1024;

class shareRecv {
public:
    // Takes one message of the "share" channel. Returns the canvas when this
    // chunk completed an acceptable frame, otherwise nullptr. Malformed,
    // stale (numbered at or below the last completed frame) and repeated
    // chunks change nothing. A frame is complete when every slot its first
    // chunk announced is filled. A completed frame drops every incomplete
    // older one; a fifth unfinished frame drops the oldest; a chunk that
    // would hold back more than kSharePendingBytes drops its own frame. The
    // canvas stays this object's: it is valid, and unchanged, until the next
    // call.
    const RGBAImage* onChunk(std::span<const std::uint8_t> msg);

    // Draws one complete frame onto the canvas and returns it, or nullptr
    // when the frame is not acceptable (too short, format byte not 1, width
    // or height 0 or above kShareMaxSide, more than kShareMaxPixels). A tile
    // of more pixels than the canvas is skipped. A size change starts a new blank
    // canvas; otherwise the canvas is drawn over. A tile that does not decode
    // is skipped; a frame that ends early is drawn as far as it goes. Used by
    // onChunk under its lock; any other caller must not share the object.
    const RGBAImage* apply(std::span<const std::uint8_t> frame);

private:
    std::mutex mu;
    // Incomplete frames: one slot per chunk index, as many as the frame's
    // first chunk announced.
    std::map<std::uint32_t, std::vector<std::optional<std::vector<std::uint8_t>>>> parts;
    std::map<std::uint32_t, std::size_t> got;  // filled slots per frame
    std::size_t pendingBytes = 0;               // held in `parts`
    // Forgets an unfinished frame and its bytes.
    void dropFrame(std::uint32_t seq);
    std::optional<RGBAImage> canvas;
    std::uint32_t last = 0;  // last completed frame; frame 0 is never drawn

    JpegDecompressor jpeg;
    JpegPicture tile;  // decoding scratch, reused
};

}  // namespace orlo
