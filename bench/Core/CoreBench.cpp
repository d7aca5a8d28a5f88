// Core benchmarks: parallel_for_ overhead, typed copies and resampling.
#include "Core/Buffer2D.h"
#include "Imaging/ColorRGB.h"
#include "common/BenchSize.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

namespace {

using RGB24px = ColorRGB<unsigned char, false>;
using RGB48px = ColorRGB<unsigned short, false>;
using RGB96px = ColorRGB<float, false>;

// 6000 x 4000 = 24 MPix.
int benchWidth()
{
    return benchSize(6000, 64);
}
int benchHeight()
{
    return benchSize(4000, 48);
}

void BM_ParallelFor(benchmark::State& state)
{
    const int items = int(state.range(0));
    std::atomic<int> sink { 0 };
    for (auto _ : state)
        parallel_for_(
            0, items, 1,
            [&sink](int v) {
                // The indices start at 0, so this is never true and sink is never written; the
                // body costs one comparison, which leaves the loop's own overhead as the measured
                // time.
                if (v == -1)
                    ++sink;
            },
            hardwareThreads());
    state.SetItemsProcessed(state.iterations() * items);
    state.counters["cores"] = double(hardwareThreads());
}
BENCHMARK(BM_ParallelFor)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Arg(100000)->UseRealTime();

// Each call writes only the 1024 pixels of its own tile, so the threads need no lock. All values
// stay below 200 and so fit the 8-bit type too: pixel 30 of tile 3 gets r = (210 + 3) % 200 = 13,
// g = 90, b = 3.
template <class S> Buffer2D<S> filled(int w, int h)
{
    Buffer2D<S> b(w, h);
    parallel_for_(
        0, b.tilesCount(), 1,
        [&b](int t) {
            for (int i = 0; i < 1024; ++i) {
                S& p = b.tile(t).data[i];
                p.r = decltype(p.r)((i * 7 + t) % 200);
                p.g = decltype(p.g)((i * 3) % 200);
                p.b = decltype(p.b)(t % 200);
            }
        },
        hardwareThreads());
    return b;
}

template <class S, class D> void BM_TypedCopy(benchmark::State& state)
{
    const int w = benchWidth(), h = benchHeight();
    Buffer2D<S> src = filled<S>(w, h);
    Buffer2D<D> dst(w, h);
    for (auto _ : state) {
        src.copyTo(dst);
        // Makes the compiler treat the copied pixels as read, so that it can't drop the copy.
        benchmark::ClobberMemory();
    }
    // Bytes read plus bytes written. Whole tiles are counted, including any part of a border tile
    // that lies outside the picture.
    const double bytes = double(src.tilesCount()) * 1024 * (sizeof(S) + sizeof(D));
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
    state.counters["cores"] = double(hardwareThreads());
}
BENCHMARK_TEMPLATE(BM_TypedCopy, RGB24px, RGB48px)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_TypedCopy, RGB48px, RGB96px)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Resample(benchmark::State& state, float factor, bool fast)
{
    const int w = benchWidth(), h = benchHeight();
    Buffer2D<RGB48px> src = filled<RGB48px>(w, h);
    // The size is cut to whole pixels: 6000 x 4000 at 0.25 gives 1500 x 1000, while a width of 64
    // at 0.1 gives 6.
    Buffer2D<RGB48px> dst((int)(w * factor), (int)(h * factor));
    for (auto _ : state) {
        src.copyTo(dst, factor, fast);
        benchmark::ClobberMemory();
    }
    // Counts source pixels whatever the factor, so the x2 case counts 24 MPix per pass although it
    // fills 96.
    state.counters["MPix/s"]
        = benchmark::Counter(double(w) * h * 1e-6 * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["cores"] = double(hardwareThreads());
}
BENCHMARK_CAPTURE(BM_Resample, box_0_5, 0.5f, false)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Resample, box_0_25, 0.25f, false)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Resample, box_0_1, 0.1f, false)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Resample, sparse_0_1, 0.1f, true)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Resample, bilinear_x2, 2.0f, false)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
