// The 512-pixel preview the window builds of a 24 MPix (6000 x 4000) document at every open and
// every turn or flip: a shrunk eager copy with area means (cloneHDR(s, false)), and the same
// shrink through the generic buffer resampling. Wall-clock.
#include "Core/Parallel.h"
#include "HDR-Engine/HDRImage.h"
#include "common/BenchSize.h"
#include "common/StreamScene.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

namespace {

std::shared_ptr<HDRImage>& previewSource()
{
    static std::shared_ptr<HDRImage> image = streamImage(benchSize(6000, 64), benchSize(4000, 48));
    return image;
}

float previewScale(HDRImage const& image)
{
    return std::min(1.0f, 512.0f / float(std::max(image.width(), image.height())));
}

void setCounters(benchmark::State& state, HDRImage const& image)
{
    state.counters["MPix/s"] = benchmark::Counter(
        double(image.width()) * image.height() * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    state.counters["cores"] = double(hardwareThreads());
}

void BM_PreviewShrink(benchmark::State& state)
{
    HDRImage const& image = *previewSource();
    const float scale = previewScale(image);
    for (auto _ : state) {
        std::shared_ptr<HDRImage> preview = image.cloneHDR(scale, false);
        benchmark::DoNotOptimize(preview.get());
    }
    setCounters(state, image);
}

void BM_PreviewShrinkBuffer(benchmark::State& state)
{
    HDRImage const& image = *previewSource();
    const float scale = previewScale(image);
    const Buffer2D<PointHDR>& pixels = image;
    Buffer2D<PointHDR> preview((int)(float(image.width()) * scale), (int)(float(image.height()) * scale));
    for (auto _ : state) {
        pixels.resizeTo(preview, scale);
        benchmark::DoNotOptimize(&elementOf(preview, 0, 0));
    }
    setCounters(state, image);
}

BENCHMARK(BM_PreviewShrink)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreviewShrinkBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
