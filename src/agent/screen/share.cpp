#include "agent/screen/share.hpp"

#include <algorithm>
#include <cstring>

namespace orlo {

namespace {

std::uint32_t be16(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }

std::uint32_t be32(const std::uint8_t* p) { return (be16(p) << 16) | be16(p + 2); }

}  // namespace

const RGBAImage* shareRecv::onChunk(std::span<const std::uint8_t> msg) {
    if (msg.size() < 8) return nullptr;
    const std::uint32_t seq = be32(msg.data());
    const std::uint32_t index = be16(msg.data() + 4);
    const std::uint32_t count = be16(msg.data() + 6);
    if (count == 0 || index >= count) return nullptr;

    std::lock_guard lock(mu);
    if (seq <= last) return nullptr;
    auto slots = parts.find(seq);
    if (slots == parts.end()) {
        // The console cannot make us hold more than a few unfinished frames:
        // a newer one pushes out the oldest, an older one is not taken.
        if (parts.size() >= kSharePendingFrames) {
            if (seq < parts.begin()->first) return nullptr;
            dropFrame(parts.begin()->first);
        }
        slots = parts.emplace(seq, std::vector<std::optional<std::vector<std::uint8_t>>>(count)).first;
    }
    // A chunk whose count disagrees with the frame's first chunk may not fit.
    if (index >= slots->second.size()) return nullptr;
    auto& slot = slots->second[index];
    std::size_t& filled = got[seq];
    if (!slot) {
        if (pendingBytes + (msg.size() - 8) > kSharePendingBytes) {
            // Too much held back: this frame cannot be completed any more.
            dropFrame(seq);
            return nullptr;
        }
        slot.emplace(msg.begin() + 8, msg.end());
        pendingBytes += msg.size() - 8;
        ++filled;
    }
    // Complete only when every slot of the frame is filled, whatever count a
    // later chunk claims.
    if (filled < slots->second.size()) return nullptr;

    std::vector<std::optional<std::vector<std::uint8_t>>> done = std::move(slots->second);
    while (!parts.empty() && parts.begin()->first <= seq) dropFrame(parts.begin()->first);
    last = seq;

    std::size_t size = 0;
    for (const auto& s : done) size += s ? s->size() : 0;
    std::vector<std::uint8_t> frame;
    frame.reserve(size);
    for (const auto& s : done) {
        if (s) frame.insert(frame.end(), s->begin(), s->end());
    }
    return apply(frame);
}

void shareRecv::dropFrame(std::uint32_t seq) {
    if (auto it = parts.find(seq); it != parts.end()) {
        for (const auto& s : it->second) pendingBytes -= s ? s->size() : 0;
        parts.erase(it);
    }
    got.erase(seq);
}

const RGBAImage* shareRecv::apply(std::span<const std::uint8_t> frame) {
    if (frame.size() < 7 || frame[0] != 1) return nullptr;
    const int W = static_cast<int>(be16(frame.data() + 1));
    const int H = static_cast<int>(be16(frame.data() + 3));
    const std::uint32_t n = be16(frame.data() + 5);
    if (W == 0 || H == 0 || W > kShareMaxSide || H > kShareMaxSide || std::int64_t{W} * H > kShareMaxPixels) {
        return nullptr;
    }

    if (!canvas || canvas->W != W || canvas->H != H) {
        canvas.emplace(RGBAImage{W, H, std::vector<std::uint8_t>(static_cast<std::size_t>(W) * H * 4, 0)});
    }

    std::size_t pos = 7;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (frame.size() - pos < 12) break;
        const std::uint8_t* rec = frame.data() + pos;
        const int x = static_cast<int>(be16(rec));
        const int y = static_cast<int>(be16(rec + 2));
        const std::size_t len = be32(rec + 8);
        pos += 12;
        if (frame.size() - pos < len) break;
        const auto jpegBytes = frame.subspan(pos, len);
        pos += len;
        // Decoded aside first, so a tile that fails half-way leaves the canvas alone.
        if (!jpeg.decodeRGBA(jpegBytes, tile, kShareMaxSide, std::int64_t{W} * H)) continue;
        if (x >= W || y >= H) continue;
        const int cw = std::min(tile.W, W - x);
        const int ch = std::min(tile.H, H - y);
        for (int r = 0; r < ch; ++r) {
            std::memcpy(canvas->Pix.data() + (static_cast<std::size_t>(y + r) * W + x) * 4,
                        tile.Pix.data() + static_cast<std::size_t>(r) * tile.W * 4, static_cast<std::size_t>(cw) * 4);
        }
    }
    return &*canvas;
}

}  // namespace orlo
