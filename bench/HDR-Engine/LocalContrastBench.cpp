// The local-contrast stage and its tent blurs on a camera-sized buffer.
#include "Core/Parallel.h"
#include "HDR-Engine/BlurFilter.h"
#include "HDR-Engine/ContrastCleaner.h"
#include "HDR-Engine/ContrastIncreaser.h"
#include "HDR-Engine/LocalContrastStage.h"
#include "HDR-Engine/MicroNoiseReductor.h"
#include "HDR-Engine/PointHDR.h"
#include "common/BenchSize.h"

#include <benchmark/benchmark.h>

namespace {

namespace Wd = PointHDRWord;

// The state the pixel set-up leaves: luminance in words 3, 7 and 8, chroma in 5 and 6.
void setUp(Buffer2D<PointHDR>& b)
{
    const int w = b.width_;
    parallel_for_(
        0, b.height_, 1,
        [&b, w](int y) {
            for (int x = 0; x < w; ++x) {
                PointHDR& p = elementOf(b, x, y);
                // Clears every word first. The buffer is reused between passes, and results of the
                // previous pass would otherwise remain in the words not set below.
                p = PointHDR {};
                const unsigned v = unsigned(x) * 2654435761u ^ unsigned(y) * 40503u;
                // At most 6000 + 39999 + 1999 = 47998, so the cast to 16 bits loses nothing. The
                // hash of x and y adds repeatable noise to the slow ramp.
                const unsigned short l = (unsigned short)(6000 + (x * 7 + y * 3) % 40000 + (v >> 20) % 2000);
                p.setWord(3, l);
                p.setWord(7, l);
                p.setWord(8, l);
                p.setWord(5, (unsigned short)(32768 + (x % 300)));
                p.setWord(6, (unsigned short)(32768 - (y % 300)));
            }
        },
        hardwareThreads());
}

void rates(benchmark::State& state, int w, int h)
{
    // This counter kind multiplies by the iteration count itself, so the pixels of one pass are
    // given. Multiplying by state.iterations() here as well would count them twice.
    state.counters["MPix/s"]
        = benchmark::Counter(double(w) * double(h) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["cores"] = double(hardwareThreads());
}

void BM_LocalContrastStage(benchmark::State& state)
{
    const int w = benchSize(6000, 64), h = benchSize(4000, 48);
    const bool panorama = state.range(0) != 0;
    const int mx = panorama ? benchSize(160, 32) : 0, my = panorama ? benchSize(128, 32) : 0;
    // The width grows by mx once, the height by my at both top and bottom: with margins of 160 and
    // 128, a 6000 x 4000 picture becomes 6160 x 4256. The rate below is computed from these
    // enlarged dimensions, so margin pixels count as work.
    Buffer2D<PointHDR> b(w + mx, h + 2 * my);
    const std::function<bool()> current = [] { return true; };
    for (auto _ : state) {
        state.PauseTiming();
        // The stage works in place, so each pass needs a freshly filled buffer. The pause keeps
        // the filling out of the measured time.
        setUp(b);
        state.ResumeTiming();
        float progress = 0.0f;
        runLocalContrastStage(b, panorama, mx, my, current, &progress, 1.0f / 153.0f);
        benchmark::DoNotOptimize(progress);
    }
    rates(state, b.width_, b.height_);
}
BENCHMARK(BM_LocalContrastStage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The three parts of the stage on their own: 0 noise reduction, 1 increaser, 2 cleaner.
void BM_LocalContrastPart(benchmark::State& state)
{
    const int w = benchSize(6000, 64), h = benchSize(4000, 48);
    Buffer2D<PointHDR> b(w, h);
    const std::function<bool()> current = [] { return true; };
    for (auto _ : state) {
        state.PauseTiming();
        setUp(b);
        state.ResumeTiming();
        // Only the selected part runs, directly on the set-up state and not on what the preceding
        // parts of the stage would have left. Any argument other than 0 or 1 selects the cleaner.
        switch (state.range(0)) {
        case 0:
            microNoiseReduction(b);
            break;
        case 1:
            increaseContrast(b, false, 0, 0, current, nullptr, 1.0f);
            break;
        default:
            cleanContrast(b, current, nullptr, 1.0f);
            break;
        }
    }
    rates(state, w, h);
}
BENCHMARK(BM_LocalContrastPart)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Cost per pixel independent of the radius: small and large radii side by side.
template <bool panorama> void BM_Blur(benchmark::State& state)
{
    const int w = benchSize(6000, 64), h = benchSize(4000, 48);
    const int radius = int(state.range(0));
    Buffer2D<PointHDR> b(w, h);
    // Filled once, outside the loop: the blur's source and destination are different words of the
    // same buffer, so every pass blurs the same input and no pause is needed.
    setUp(b);
    for (auto _ : state) {
        if (panorama)
            BlurFilter360<unsigned short, PointHDR, Wd::Y, Wd::S>::blur2D(b, b, 0, 0, radius);
        else
            BlurFilter<unsigned short, PointHDR, Wd::Y, Wd::S>::blur2D(b, b, radius);
    }
    rates(state, w, h);
}
BENCHMARK_TEMPLATE(BM_Blur, false)->Arg(6)->Arg(70)->Arg(564)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Blur, true)->Arg(6)->Arg(70)->Arg(564)->Unit(benchmark::kMillisecond)->UseRealTime();

// In place on the same word, as the stage's detail iterations run it.
void BM_BlurInPlace(benchmark::State& state)
{
    const int w = benchSize(6000, 64), h = benchSize(4000, 48);
    const int radius = int(state.range(0));
    Buffer2D<PointHDR> b(w, h);
    // Also filled only once, but here source and destination are the same word. Each pass
    // therefore blurs the result of the one before, and the data grows smoother as the iterations
    // go on.
    setUp(b);
    for (auto _ : state)
        BlurFilter<unsigned short, PointHDR, Wd::FY, Wd::FY>::blur2D(b, b, radius);
    rates(state, w, h);
}
// Radius 2 appears only here; 6 and 564 are shared with BM_Blur, so the in-place and the two-word
// runs can be compared at equal radii.
BENCHMARK(BM_BlurInPlace)->Arg(2)->Arg(6)->Arg(564)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
