// HDR creation from one float picture of 4000 x 3000: a scene of ordinary values (mantissas
// 1..255 over 256, as a Radiance file stores them at exponent 128), the same scene at the
// largest exponent (times 2^127, about 220 synthetic exposures), and the ordinary scene with
// a few samples at the largest value (the brightest decides the count).
#include "Core/Parallel.h"
#include "HDR-Engine/HDREngine.h"
#include "Imaging/ImageRGB.h"
#include "common/BenchSize.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

using RGB96px = ColorRGB<float, false>;

enum Picture { Ordinary, LargestExponent, FewLargest };

std::shared_ptr<ImageRGB<RGB96px>> picture(int w, int h, Picture kind)
{
    const float scale = kind == LargestExponent ? std::ldexp(1.0f, 127) : 1.0f;
    auto image = std::make_shared<ImageRGB<RGB96px>>(w, h);
    parallel_for_(
        0, h, 1,
        [&](int y) {
            for (int x = 0; x < w; ++x) {
                const int r = 1 + int(int64_t(x) * 254 / (w - 1));
                const int g = 1 + (x * 7 + y * 13) % 255;
                const int b = 1 + int(int64_t(y) * 254 / (h - 1));
                elementOf(*image, x, y)
                    = RGB96px { float(r) / 256.0f * scale, float(g) / 256.0f * scale, float(b) / 256.0f * scale };
            }
        },
        hardwareThreads());
    if (kind == FewLargest)
        for (int i = 0; i < 100; ++i) {
            const float v = 255.0f / 256.0f * std::ldexp(1.0f, 127);
            elementOf(*image, i * 397 % w, i * 211 % h) = RGB96px { v, v, v };
        }
    image->fileName = "scene.hdr";
    image->updateAverage();
    return image;
}

void BM_CreateFromFloatPicture(benchmark::State& state)
{
    const int w = benchSize(4000, 64), h = benchSize(3000, 48);
    const auto source = picture(w, h, Picture(state.range(0)));
    HDREngine engine;
    HDREngine::FloatFusionWork work;
    for (auto _ : state) {
        engine.setSourceImages({ source });
        if (!engine.createHDRImage(false, false, true))
            state.SkipWithError("creation failed");
        work = engine.floatFusionWork();
        engine.clear();
    }
    state.counters["exposures"] = work.exposures;
    state.counters["conversions"] = work.conversions;
    state.counters["cores"] = double(hardwareThreads());
}
BENCHMARK(BM_CreateFromFloatPicture)
    ->ArgName("ordinary_largest_few")
    ->Arg(Ordinary)
    ->Arg(LargestExponent)
    ->Arg(FewLargest)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// The fusion alone: the synthetic exposures of the picture fused into the accumulator.
void BM_FuseFloatPicture(benchmark::State& state)
{
    const int w = benchSize(4000, 64), h = benchSize(3000, 48);
    const auto source = picture(w, h, Picture(state.range(0)));
    HDREngine engine;
    engine.setFlags(true, false, true);
    for (auto _ : state) {
        Buffer2D<HDREngine::RGBY> accumulator(w, h);
        Buffer2D<float> luminance(w, h);
        engine.step1Hdr(*source, accumulator, luminance, [] { return true; });
    }
    state.counters["exposures"] = engine.floatFusionWork().exposures;
    state.counters["conversions"] = engine.floatFusionWork().conversions;
    state.counters["cores"] = double(hardwareThreads());
}
BENCHMARK(BM_FuseFloatPicture)
    ->ArgName("ordinary_largest_few")
    ->Arg(Ordinary)
    ->Arg(LargestExponent)
    ->Arg(FewLargest)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

} // namespace
