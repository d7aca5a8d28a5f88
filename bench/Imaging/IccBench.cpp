// Display-table rebuild and row conversion through the built-in profiles.
#include "common/BenchSize.h"

#include "Core/Parallel.h"
#include "Imaging/IccProfile.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

void loadProfiles()
{
    if (IccProfile::sRGB().isNull())
        IccProfile::readSystemProfiles();
}

// Full rebuild of the 2^24-entry display table on an sRGB monitor, the picture's profile
// alternating between Adobe RGB and ProPhoto so that every step fills the table.
void BM_IccDisplayTableRebuild(benchmark::State& state)
{
    loadProfiles();
    setMonitorProfile(IccProfile::sRGB());
    bool adobe = false;
    for (auto _ : state) {
        adobe = !adobe;
        setIccImageTransform(adobe ? IccProfile::adobeRGB() : IccProfile::proPhoto());
        benchmark::DoNotOptimize(iccImageLut()[0x808080]);
    }
    const double entries = double(1 << 24);
    state.counters["MPix/s"] = benchmark::Counter(entries * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["cores"] = double(hardwareThreads());
}
BENCHMARK(BM_IccDisplayTableRebuild)->Unit(benchmark::kMillisecond)->UseRealTime();

// The next picture has the profile of the one shown before: the table is kept.
void BM_IccDisplayTableSameProfile(benchmark::State& state)
{
    loadProfiles();
    setMonitorProfile(IccProfile::sRGB());
    for (auto _ : state) {
        setIccImageTransform(IccProfile::adobeRGB());
        benchmark::DoNotOptimize(iccImageLut()[0x808080]);
    }
}
BENCHMARK(BM_IccDisplayTableSameProfile)->Unit(benchmark::kMillisecond)->UseRealTime();

// One converter applied to rows of 16-bit pixels on the calling thread.
void BM_IccConverterRow(benchmark::State& state)
{
    loadProfiles();
    const int width = benchSize(8192, 64);
    std::vector<unsigned short> row(size_t(width) * 3);
    for (size_t i = 0; i < row.size(); ++i)
        row[i] = (unsigned short)(i * 2654435761u >> 16);
    auto converter = iccConverter(IccProfile::proPhoto(), IccProfile::sRGB());
    for (auto _ : state) {
        converter(row.data(), width);
        benchmark::DoNotOptimize(row.data());
    }
    state.counters["MPix/s"] = benchmark::Counter(width * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_IccConverterRow)->UseRealTime();

} // namespace
