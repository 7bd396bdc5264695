// Thin owners of TurboJPEG handles for the screen tiles: one compressor that
// reads 4-byte blue-green-red-unused pixels in place (no colour conversion
// pass) and one decompressor that writes RGBA pictures. Each keeps its
// handle and working buffer from call to call; neither is safe for two
// threads at once.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.hpp"

namespace orlo {

class JpegCompressor {
public:
    JpegCompressor() = default;
    ~JpegCompressor();
    JpegCompressor(const JpegCompressor&) = delete;
    JpegCompressor& operator=(const JpegCompressor&) = delete;

    // Compresses w x h pixels starting at `pix`, rows `pitch` bytes apart,
    // each pixel blue, green, red and an unused fourth byte, as a baseline
    // JPEG with 4:2:0 chroma subsampling at `quality` (1..100). The bytes
    // stay valid until the next call.
    Result<std::span<const std::uint8_t>> compressBGRX(const std::uint8_t* pix, int w, int h, int pitch,
                                                       int quality);

private:
    void* handle_ = nullptr;        // tjhandle, made on first use
    unsigned char* buf_ = nullptr;  // tjAlloc'd, grown to the largest tile seen
    unsigned long cap_ = 0;
};

// A decoded picture: W x H pixels of red, green, blue, alpha 255.
struct JpegPicture {
    int W = 0;
    int H = 0;
    std::vector<std::uint8_t> Pix;
};

class JpegDecompressor {
public:
    JpegDecompressor() = default;
    ~JpegDecompressor();
    JpegDecompressor(const JpegDecompressor&) = delete;
    JpegDecompressor& operator=(const JpegDecompressor&) = delete;

    // Decodes `jpeg` into `out`, reusing its buffer. Pictures wider or higher
    // than `maxSide`, or of more than `maxPixels`, are refused before any
    // pixel memory is taken, so a forged header cannot ask for gigabytes;
    // after a failed decode `out` is empty, so a forged picture cannot leave
    // a large buffer behind either. Anything the decoder only warns about
    // (truncated data, garbage between markers) also counts as a failure:
    // such a picture is partly made up.
    Status decodeRGBA(std::span<const std::uint8_t> jpeg, JpegPicture& out, int maxSide,
                      std::int64_t maxPixels = INT64_MAX);

private:
    // The error of a failed call. The handle goes with it: after a failure
    // TurboJPEG can report stale header values for the next picture.
    Error discard(const char* what);

    void* handle_ = nullptr;  // tjhandle, made on first use
};

}  // namespace orlo
