#include "agent/screen/jpeg.hpp"

#include <turbojpeg.h>

#include <string>

namespace orlo {

namespace {

Error jpegError(const char* what, tjhandle h) {
    return Error(std::string(what) + ": " + tjGetErrorStr2(h));
}

}  // namespace

JpegCompressor::~JpegCompressor() {
    if (buf_ != nullptr) tjFree(buf_);
    if (handle_ != nullptr) tjDestroy(handle_);
}

Result<std::span<const std::uint8_t>> JpegCompressor::compressBGRX(const std::uint8_t* pix, int w, int h,
                                                                   int pitch, int quality) {
    if (handle_ == nullptr) {
        handle_ = tjInitCompress();
        if (handle_ == nullptr) return fail(jpegError("tjInitCompress", nullptr));
    }
    // tjBufSize is the worst case for any content, so with the buffer grown
    // to it the library never has to reallocate behind our back.
    unsigned long need = tjBufSize(w, h, TJSAMP_420);
    if (need == static_cast<unsigned long>(-1)) return fail(jpegError("tjBufSize", nullptr));
    if (need > cap_) {
        if (buf_ != nullptr) tjFree(buf_);
        buf_ = tjAlloc(static_cast<int>(need));
        cap_ = buf_ != nullptr ? need : 0;
        if (buf_ == nullptr) return fail(Error("tjAlloc: kein Speicher für den JPEG-Puffer"));
    }
    unsigned long size = cap_;
    if (tjCompress2(handle_, pix, w, pitch, h, TJPF_BGRX, &buf_, &size, TJSAMP_420, quality,
                    TJFLAG_NOREALLOC) != 0) {
        return fail(jpegError("tjCompress2", handle_));
    }
    return std::span<const std::uint8_t>(buf_, size);
}

JpegDecompressor::~JpegDecompressor() {
    if (handle_ != nullptr) tjDestroy(handle_);
}

Status JpegDecompressor::decodeRGBA(std::span<const std::uint8_t> jpeg, JpegPicture& out, int maxSide,
                                    std::int64_t maxPixels) {
    // The buffer is reused on success and freed by any way out before.
    std::vector<std::uint8_t> pix = std::move(out.Pix);
    out = JpegPicture{};
    if (handle_ == nullptr) {
        handle_ = tjInitDecompress();
        if (handle_ == nullptr) return fail(jpegError("tjInitDecompress", nullptr));
    }
    int w = 0, h = 0, subsamp = 0, colorspace = 0;
    if (tjDecompressHeader3(handle_, jpeg.data(), jpeg.size(), &w, &h, &subsamp, &colorspace) != 0) {
        return fail(discard("tjDecompressHeader3"));
    }
    if (w <= 0 || h <= 0 || w > maxSide || h > maxSide || std::int64_t{w} * h > maxPixels) {
        return fail(Error("JPEG-Bild zu groß"));
    }
    pix.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    if (tjDecompress2(handle_, jpeg.data(), jpeg.size(), pix.data(), w, w * 4, h, TJPF_RGBA,
                      TJFLAG_STOPONWARNING) != 0) {
        return fail(discard("tjDecompress2"));
    }
    out = JpegPicture{w, h, std::move(pix)};
    return {};
}

Error JpegDecompressor::discard(const char* what) {
    Error err = jpegError(what, handle_);
    tjDestroy(handle_);
    handle_ = nullptr;
    return err;
}

}  // namespace orlo
