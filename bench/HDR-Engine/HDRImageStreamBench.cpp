// The HDR image stream and the in-place turns of a 24 MPix (6000 x 4000) document:
// writing (coding + zlib level 9 on all cores), reading (decompression + decoding),
// the normalisation the engine applies before handing an image over, and the
// quarter turn and flip, each with the stream's quantisation of the turned picture.
// Rates are wall-clock.
#include "Core/Parallel.h"
#include "HDR-Engine/HDRImage.h"
#include "common/BenchSize.h"
#include "common/StreamScene.h"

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
