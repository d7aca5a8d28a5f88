// The HDR image stream and the in-place turns of a 24 MPix (6000 x 4000) document:
// writing (coding + zlib level 9 on all cores), reading (decompression + decoding),
// the normalisation the engine applies before handing an image over, and the
// quarter turn and flip, each with the stream's quantisation of the turned picture.
// Rates are wall-clock.
#include "Core/Parallel.h"
#include "HDR-Engine/HDRImage.h"
#include "common/BenchSize.h"

#include <benchmark/benchmark.h>

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

int benchWidth()
{
    return benchSize(6000, 64);
}

int benchHeight()
{
    return benchSize(4000, 48);
}

// A photograph-like picture: smooth light with fine deterministic texture, layers close
// to Y, two masks painted over parts of it.
std::shared_ptr<HDRImage> streamImage(int w, int h)
{
    Buffer2D<PointHDR> pixels(w, h);
    const int tilesX = pixels.tilesX_;
    parallel_for_(
        0, pixels.tilesCount(), 1,
        [&](int t) {
            PointHDR* d = pixels.tile(t).data;
            const int tx = t % tilesX, ty = t / tilesX;
            for (int i = 0; i < 1024; ++i) {
                const int x = tx * 32 + (i & 31), y = ty * 32 + (i >> 5);
                const float u = float(x) / float(w), v = float(y) / float(h);
                uint32_t n = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u;
                n = (n ^ (n >> 13)) * 1274126177u;
                const int grain = int(n >> 24) - 128;
                PointHDR& p = d[i];
                std::memset(&p, 0, sizeof p);
                const int Y = std::clamp(
                    int(30000.0f + 20000.0f * std::sin(3.0f * u + 2.0f * v) * std::cos(4.0f * v)) + grain * 8, 0,
                    65535);
                p.Y = (unsigned short)Y;
                p.layer0 = (unsigned short)std::clamp(Y + grain * 4 + 500, 0, 65535);
                p.layer1 = (unsigned short)std::clamp(Y - grain * 3, 0, 65535);
                p.layer2 = (unsigned short)std::clamp(Y + int(900.0f * std::sin(9.0f * u)), 0, 65535);
                p.detail = (unsigned short)std::clamp(Y + grain * 6, 0, 65535);
                p.Cr = (unsigned short)(32768 + int(4000.0f * std::sin(5.0f * v)) + grain);
                p.Cb = (unsigned short)(32768 + int(3000.0f * std::cos(6.0f * u)) - grain);
                p.masks[0] = (unsigned char)std::clamp(int(255.0f * (1.0f - 2.0f * v)), 0, 255);
                const float dx = u - 0.6f, dy = v - 0.4f;
                p.masks[1]
                    = (unsigned char)std::clamp(int(255.0f * (1.0f - 4.0f * std::sqrt(dx * dx + dy * dy))), 0, 255);
            }
        },
        hardwareThreads());
    auto image = std::make_shared<HDRImage>(pixels, false);
    image->normalizeForCompressing();
    return image;
}

// One shared document for all benchmarks of this file (it is large).
std::shared_ptr<HDRImage>& sharedImage()
{
    static std::shared_ptr<HDRImage> image = streamImage(benchWidth(), benchHeight());
    return image;
}

void setRates(benchmark::State& state, double pixels, double bytes)
{
    const double iterations = double(state.iterations());
    state.counters["MPix/s"] = benchmark::Counter(pixels * iterations / 1e6, benchmark::Counter::kIsRate);
    if (bytes > 0.0) {
        state.counters["MB/s"] = benchmark::Counter(bytes * iterations / 1e6, benchmark::Counter::kIsRate);
        state.counters["stream MB"] = bytes / 1e6;
    }
    state.counters["cores"] = double(hardwareThreads());
}

void BM_StreamWrite(benchmark::State& state)
{
    HDRImage& image = *sharedImage();
    QByteArray bytes;
    for (auto _ : state) {
        if (!image.writeToArray(bytes))
            state.SkipWithError("write failed");
        benchmark::DoNotOptimize(bytes.data());
    }
    setRates(state, double(image.width()) * image.height(), double(bytes.size()));
}

void BM_StreamRead(benchmark::State& state)
{
    QByteArray bytes;
    if (!sharedImage()->writeToArray(bytes)) {
        state.SkipWithError("write failed");
        return;
    }
    double pixels = 0.0;
    for (auto _ : state) {
        std::shared_ptr<HDRImage> read = HDRImage::fromArray(bytes);
        if (!read->errorText.isEmpty())
            state.SkipWithError("read failed");
        pixels = double(read->width()) * read->height();
        benchmark::DoNotOptimize(read.get());
    }
    setRates(state, pixels, double(bytes.size()));
}

void BM_Normalize(benchmark::State& state)
{
    HDRImage& image = *sharedImage();
    for (auto _ : state)
        image.normalizeForCompressing();
    setRates(state, double(image.width()) * image.height(), 0.0);
}

void BM_RotateLeft(benchmark::State& state)
{
    HDRImage& image = *sharedImage();
    for (auto _ : state)
        image.rotateLeft();
    setRates(state, double(image.width()) * image.height(), 0.0);
}

void BM_FlipHorizontal(benchmark::State& state)
{
    HDRImage& image = *sharedImage();
    for (auto _ : state)
        image.flipHorizontal();
    setRates(state, double(image.width()) * image.height(), 0.0);
}

BENCHMARK(BM_StreamWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StreamRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Normalize)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RotateLeft)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FlipHorizontal)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
