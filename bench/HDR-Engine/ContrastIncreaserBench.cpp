// The increaser's radius loop on one camera-sized line, per instruction set.
#include "HDR-Engine/ContrastIncreaser.h"
#include "common/BenchSize.h"

#include <benchmark/benchmark.h>

#include <functional>

namespace {

// range(0): 0 SSE2, 1 AVX, 2 AVX-512.
void BM_IncreaserRadiusLoop(benchmark::State& state)
{
    using Kernel = ContrastIncreaser::Kernel;
    const Kernel kernel = state.range(0) == 0 ? Kernel::Sse2 : state.range(0) == 1 ? Kernel::Avx : Kernel::Avx512;
    // A kernel the processor lacks is skipped before any buffer is built. The return keeps the
    // timed loop from being entered, and the other arguments still run.
    if (!ContrastIncreaser::kernelAvailable(kernel)) {
        state.SkipWithError("not available on this processor");
        return;
    }
    const int w = benchSize(6000, 64), h = benchSize(4000, 48);
    Buffer2D<PointHDR> b(w, h);
    const std::function<bool()> current = [] { return true; };
    ContrastIncreaser increaser(b, false, 0, 0, current, nullptr, 0.0f);
    // The input is longer than the w samples handed to the kernels: 6000 + 8000 + 160 = 14160 for
    // a 6000 x 4000 picture. The loop below fills all of it, so no element is left uninitialised.
    const int capacity = w + 2 * h + 160;
    auto input = allocateAligned<ContrastIncreaser::Input>(size_t(capacity));
    auto output = allocateAligned<ContrastIncreaser::Output>(size_t(w));
    for (int i = 0; i < capacity; ++i) {
        // The unsigned product wraps modulo 2^32, which gives repeatable noise. The first
        // component stays within 6000 to 47998 (6000 + 39999 + 1999), inside the 16-bit range.
        const unsigned v = unsigned(i) * 2654435761u;
        input[size_t(i)].value = SSEfloat(float(6000 + (i * 7) % 40000 + (v >> 20) % 2000), float(v >> 16),
            float(i % 300 * 200), float(65535 - i % 500 * 100));
    }
    for (auto _ : state) {
        increaser.updateBuffer(input.get(), w);
        increaser.increaseContrast(input.get(), output.get(), w, kernel);
        benchmark::DoNotOptimize(output.get());
    }
    // Four lines of w samples per iteration.
    state.counters["MPix/s"] = benchmark::Counter(4.0 * double(w) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_IncreaserRadiusLoop)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace
