// HDR creation from a bracket of three 16-bit exposures, whole and stage by stage.
// Peak resident memory is the process's high-water mark (sources included).
#include "Core/Parallel.h"
#include "HDR-Engine/HDREngine.h"
#include "HDR-Engine/HDRImage.h"
#include "HDR-Engine/LocalContrastStage.h"
#include "HDR-Engine/PointHDR.h"
#include "Imaging/ImageRGB.h"
#include "common/BenchSize.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>

namespace {

using RGB48px = ColorRGB<unsigned short, false>;

int benchWidth()
{
    return benchSize(6000, 64);
}
int benchHeight()
{
    return benchSize(4000, 48);
}

std::shared_ptr<ImageRGB<RGB48px>> exposure(int w, int h, float gain)
{
    auto image = std::make_shared<ImageRGB<RGB48px>>(w, h);
    parallel_for_(
        0, h, 1,
        [&](int y) {
            for (int x = 0; x < w; ++x) {
                // A repeating pattern of 64 steps, 0 to 63/640 (about 0.098), on top of the two
                // ramps. The radiance thus runs from 0.02 to just under 1.12.
                const float t = float((x * 7 + y * 13) % 64) / 640.0f;
                const float radiance = 0.02f + 0.8f * float(x) / float(w) + 0.2f * float(y) / float(h) + t;
                // The clamp comes before the cast, because converting a float beyond 65535 to
                // unsigned short is undefined. A radiance of 0.5 gives 8191 at gain 0.25, 32767 at
                // gain 1 and the clipped 65535 at gain 4.
                auto s = [gain](float v) { return (unsigned short)(std::min(1.0f, v * gain) * 65535.0f); };
                elementOf(*image, x, y) = RGB48px { s(radiance), s(radiance * 0.8f), s(radiance * 0.5f) };
            }
        },
        hardwareThreads());
    // Must follow the pixel loop: BM_CreationStages hands this average to step1 along with the
    // pixels.
    image->updateAverage();
    return image;
}

std::vector<std::shared_ptr<Image>> series(int w, int h)
{
    // Darkest first, each exposure four times as bright as the one before. The position in this
    // list is also the index that step1 receives.
    return { exposure(w, h, 0.25f), exposure(w, h, 1.0f), exposure(w, h, 4.0f) };
}

double peakMiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports ru_maxrss in kilobytes, hence one division to reach MiB. The mark never falls
    // during the life of the process, so it also includes the peak of benchmarks that ran earlier.
    return double(usage.ru_maxrss) / 1024.0;
}

void BM_CreateHDRImage(benchmark::State& state)
{
    const int w = benchWidth(), h = benchHeight();
    const auto images = series(w, h);
    HDREngine engine;
    for (auto _ : state) {
        engine.setSourceImages(images);
        if (!engine.createHDRImage(false, false, true))
            state.SkipWithError("creation failed");
        engine.clear();
    }
    // The pixels of the resulting picture are counted, not those of the three sources: 24 MPix per
    // pass at 6000 x 4000. kIsRate only divides by the elapsed time, so the total over all
    // iterations has to be supplied here.
    state.counters["MPix/s"]
        = benchmark::Counter(double(w) * h * 1e-6 * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["peak_MiB"] = peakMiB();
    state.counters["cores"] = double(hardwareThreads());
}
BENCHMARK(BM_CreateHDRImage)->UseRealTime()->Unit(benchmark::kMillisecond);

// The controller's stages, timed one by one, and the parts of the local-contrast stage
// (milliseconds each).
void BM_CreationStages(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const int w = benchWidth(), h = benchHeight();
    const auto images = series(w, h);
    double fusion = 0, colour = 0, normalise = 0, words = 0, setUp = 0, contrast = 0, image = 0;
    LocalContrastTimes parts;
    const std::function<bool()> current = [] { return true; };
    auto ms = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double, std::milli>(b - a).count();
    };
    HDREngine engine;
    for (auto _ : state) {
        auto t0 = Clock::now();
        // Allocated after t0 is taken, so the cost of creating both buffers belongs to the fusion
        // time. The points buffer is counted in the set-up time in the same way.
        Buffer2D<HDREngine::RGBY> acc(w, h);
        Buffer2D<float> lum(w, h);
        // One call per exposure, all into the same acc and lum. The bound 3 has to match the
        // length of series(), and the reference cast throws std::bad_cast for an image of another
        // pixel type.
        for (int i = 0; i < 3; ++i)
            engine.step1(dynamic_cast<const Buffer2D<RGB48px>&>(*images[size_t(i)]), acc, lum, i,
                images[size_t(i)]->average, nullptr);
        // Turns the luminance summed over three exposures into a mean. It works on the raw tiles
        // of 1024 samples, so no pixel coordinates are needed, and it still counts as fusion
        // because t1 is taken afterwards.
        parallel_for_(
            0, lum.tilesCount(), 1,
            [&lum](int k) {
                for (int e = 0; e < 1024; ++e)
                    lum.tile(k).data[e] *= 1.0f / 3.0f;
            },
            hardwareThreads());
        auto t1 = Clock::now();
        auto uv = engine.convertColor(acc, lum);
        auto t2 = Clock::now();
        // The order is fixed by the data: normalize works on lum and the uv buffer from
        // convertColor, toLuminance16 then reads lum, and initBufferHDR needs both l16 and uv.
        engine.normalize(lum, *uv, nullptr);
        auto t3 = Clock::now();
        auto l16 = HDREngine::toLuminance16(lum);
        auto t4 = Clock::now();
        Buffer2D<PointHDR> points(w, h);
        engine.initBufferHDR(points, *l16, *uv);
        auto t5 = Clock::now();
        // What step2 runs, with the time of each of its parts.
        runLocalContrastStage(points, false, 0, 0, current, nullptr, 0.0f, &parts);
        auto t6 = Clock::now();
        auto result = std::make_shared<HDRImage>(points, false);
        // The last time stamp is taken before the buffers of this pass go out of scope, so
        // releasing them appears in none of the stage counters, only in the benchmark's own time.
        auto t7 = Clock::now();
        fusion += ms(t0, t1);
        colour += ms(t1, t2);
        normalise += ms(t2, t3);
        words += ms(t3, t4);
        setUp += ms(t4, t5);
        contrast += ms(t5, t6);
        image += ms(t6, t7);
    }
    const double n = double(state.iterations());
    state.counters["fusion_ms"] = fusion / n;
    state.counters["colour_ms"] = colour / n;
    state.counters["normalise_ms"] = normalise / n;
    state.counters["luminance16_ms"] = words / n;
    state.counters["setup_ms"] = setUp / n;
    state.counters["local_contrast_ms"] = contrast / n;
    state.counters["hdrimage_ms"] = image / n;
    state.counters["lc_noise_ms"] = parts.noiseReduction / n;
    state.counters["lc_increaser_ms"] = parts.increaser / n;
    state.counters["lc_blurs_and_steps_ms"] = parts.blurs / n;
    state.counters["lc_cleaner_ms"] = parts.cleaner / n;
    state.counters["lc_final_tile_step_ms"] = parts.tileSteps / n;
    state.counters["cores"] = double(hardwareThreads());
}
// With one fixed iteration n is 1, and the counters show the times of a single pass.
BENCHMARK(BM_CreationStages)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
