// The cost of the tile encoder and of share reception next to the bare
// TurboJPEG calls and memcmp they are built on. bench/run turns the pairs
// into ratios.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>

#include "agent/screen/encoder.hpp"
#include "agent/screen/jpeg.hpp"
#include "agent/screen/share.hpp"

// Every allocation of the process is counted, so a benchmark can report how
// many its loop made per frame (the steady state should make none beyond the
// returned tiles).
namespace {
std::atomic<long long> allocations{0};
}  // namespace

// GCC pairs the built-in operator new with free() and warns; here both
// sides are malloc's.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace orlo {
namespace {

// Reports the allocations made since `before`, per iteration. Every
// benchmark reports them (the CSV report needs the same columns in each row).
void reportAllocations(benchmark::State& state, long long before) {
    const auto made = allocations.load(std::memory_order_relaxed) - before;
    state.counters["allocs/frame"] = static_cast<double>(made) / static_cast<double>(state.iterations());
}

constexpr int kW = 1920;
constexpr int kH = 1080;
constexpr int kQuality = 70;

// Something like a desktop: flat areas, gradients and fine detail, so the
// JPEG work is neither trivial nor pure noise.
Frame desktopFrame() {
    Frame f;
    f.W = kW;
    f.H = kH;
    f.Stride = 4 * kW;
    f.Pix.resize(static_cast<std::size_t>(f.Stride) * kH);
    std::mt19937 rng(1);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            std::uint8_t* p = &f.Pix[static_cast<std::size_t>(y) * f.Stride + 4 * x];
            if (y < 40 || x < 300) {
                p[0] = 120, p[1] = 80, p[2] = 40;  // task bar and side panel
            } else if ((x / 8 + y / 16) % 7 == 0) {
                const auto v = static_cast<std::uint8_t>(rng() & 0xFF);  // "text"
                p[0] = p[1] = p[2] = v;
            } else {
                p[0] = static_cast<std::uint8_t>(x / 8), p[1] = static_cast<std::uint8_t>(y / 5),
                p[2] = static_cast<std::uint8_t>((x + y) / 12);
            }
            p[3] = 0;
        }
    }
    return f;
}

const Frame& frame() {
    static const Frame f = desktopFrame();
    return f;
}

void BM_EncodeWholeFrame(benchmark::State& state) {
    Encoder enc;
    enc.Quality = kQuality;
    const long long before = allocations.load();
    for (auto _ : state) {
        enc.Reset();
        auto tiles = enc.Encode(frame());
        if (!tiles) state.SkipWithError(tiles.error().message().c_str());
        benchmark::DoNotOptimize(tiles);
    }
    reportAllocations(state, before);
}
// Wall time: the tiles of a frame may be compressed on several threads.
BENCHMARK(BM_EncodeWholeFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TurboJPEGWholeImage(benchmark::State& state) {
    const Frame& f = frame();
    tjhandle h = tjInitCompress();
    unsigned long cap = tjBufSize(kW, kH, TJSAMP_420);
    unsigned char* buf = tjAlloc(static_cast<int>(cap));
    unsigned long size = 0;
    const long long before = allocations.load();
    for (auto _ : state) {
        size = cap;
        if (tjCompress2(h, f.Pix.data(), kW, static_cast<int>(f.Stride), kH, TJPF_BGRX, &buf, &size, TJSAMP_420,
                        kQuality, TJFLAG_NOREALLOC) != 0) {
            state.SkipWithError(tjGetErrorStr2(h));
        }
        benchmark::DoNotOptimize(buf);
    }
    tjFree(buf);
    tjDestroy(h);
    reportAllocations(state, before);
}
BENCHMARK(BM_TurboJPEGWholeImage)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same frame as 17 separate strips, the way Encode compresses it, without
// the comparison and the copy of what was sent: splits the overhead.
void BM_TurboJPEGStrips(benchmark::State& state) {
    const Frame& f = frame();
    JpegCompressor comp;
    const long long before = allocations.load();
    for (auto _ : state) {
        for (int y0 = 0; y0 < kH; y0 += 64) {
            auto jpeg = comp.compressBGRX(f.Pix.data() + static_cast<std::size_t>(y0) * f.Stride, kW,
                                          std::min(64, kH - y0), static_cast<int>(f.Stride), kQuality);
            if (!jpeg) state.SkipWithError(jpeg.error().message().c_str());
            benchmark::DoNotOptimize(jpeg);
        }
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_TurboJPEGStrips)->Unit(benchmark::kMillisecond);

void BM_EncodeUnchanged(benchmark::State& state) {
    Encoder enc;
    enc.Quality = kQuality;
    (void)enc.Encode(frame());
    const long long before = allocations.load();
    for (auto _ : state) {
        auto tiles = enc.Encode(frame());
        if (!tiles || !tiles->empty()) state.SkipWithError("unexpected tiles");
        benchmark::DoNotOptimize(tiles);
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_EncodeUnchanged)->Unit(benchmark::kMicrosecond);

void BM_MemcmpFrame(benchmark::State& state) {
    const Frame& f = frame();
    const std::vector<std::uint8_t> copy(f.Pix.begin(), f.Pix.end());
    const long long before = allocations.load();
    for (auto _ : state) {
        int r = std::memcmp(f.Pix.data(), copy.data(), copy.size());
        benchmark::DoNotOptimize(r);
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_MemcmpFrame)->Unit(benchmark::kMicrosecond);

// One 64 x 64 area changes between two frames that alternate, so every
// iteration finds and encodes exactly one tile.
void BM_EncodeSmallChange(benchmark::State& state) {
    Frame a = frame();
    Frame b = frame();
    for (int y = 512; y < 576; ++y)
        for (int x = 960; x < 1024; ++x) b.Pix[static_cast<std::size_t>(y) * b.Stride + 4 * x + 1] ^= 0x55;
    Encoder enc;
    enc.Quality = kQuality;
    (void)enc.Encode(a);
    bool odd = false;
    const long long before = allocations.load();
    for (auto _ : state) {
        odd = !odd;
        auto tiles = enc.Encode(odd ? b : a);
        if (!tiles || tiles->size() != 1) state.SkipWithError("expected one tile");
        benchmark::DoNotOptimize(tiles);
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_EncodeSmallChange)->Unit(benchmark::kMicrosecond);

std::vector<std::uint8_t> wholeFrameBytes() {
    Encoder enc;
    enc.Quality = kQuality;
    auto tiles = enc.Encode(frame());
    return MarshalFrame(kW, kH, *tiles);
}

void BM_ShareApplyWholeFrame(benchmark::State& state) {
    const auto bytes = wholeFrameBytes();
    shareRecv recv;
    const long long before = allocations.load();
    for (auto _ : state) {
        const RGBAImage* img = recv.apply(bytes);
        if (img == nullptr) state.SkipWithError("frame refused");
        benchmark::DoNotOptimize(img);
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_ShareApplyWholeFrame)->Unit(benchmark::kMillisecond);

void BM_TurboJPEGDecompressWholeImage(benchmark::State& state) {
    const Frame& f = frame();
    tjhandle c = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    tjCompress2(c, f.Pix.data(), kW, static_cast<int>(f.Stride), kH, TJPF_BGRX, &jpeg, &size, TJSAMP_420, kQuality, 0);
    tjDestroy(c);
    tjhandle d = tjInitDecompress();
    std::vector<std::uint8_t> out(static_cast<std::size_t>(kW) * kH * 4);
    const long long before = allocations.load();
    for (auto _ : state) {
        if (tjDecompress2(d, jpeg, size, out.data(), kW, kW * 4, kH, TJPF_RGBA, 0) != 0)
            state.SkipWithError(tjGetErrorStr2(d));
        benchmark::DoNotOptimize(out.data());
    }
    tjDestroy(d);
    tjFree(jpeg);
    reportAllocations(state, before);
}
BENCHMARK(BM_TurboJPEGDecompressWholeImage)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orlo

namespace orlo {
namespace {

// The wire format's own cost: one MiB of tile data framed and cut into
// chunks, next to copying the same MiB once.
constexpr std::size_t kMiB = 1 << 20;

std::vector<Tile> oneMiBOfTiles() {
    std::vector<Tile> tiles;
    for (int i = 0; i < 16; ++i) tiles.push_back({0, 64 * i, 1920, 64, std::vector<std::uint8_t>(kMiB / 16, 0xA5)});
    return tiles;
}

void BM_MarshalAndChunkMiB(benchmark::State& state) {
    const std::vector<Tile> tiles = oneMiBOfTiles();
    std::uint32_t seq = 0;
    const long long before = allocations.load();
    for (auto _ : state) {
        auto chunks = Chunks(++seq, MarshalFrame(kW, kH, tiles));
        benchmark::DoNotOptimize(chunks);
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_MarshalAndChunkMiB)->Unit(benchmark::kMicrosecond);

void BM_MemcpyMiB(benchmark::State& state) {
    const std::vector<std::uint8_t> from(kMiB, 0xA5);
    const long long before = allocations.load();
    for (auto _ : state) {
        std::vector<std::uint8_t> to(from.size());
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to);
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_MemcpyMiB)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orlo

BENCHMARK_MAIN();
