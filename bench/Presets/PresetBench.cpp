// Conversion of a fully edited preset into the rendering record.
#include "Core/Parallel.h"
#include "HDR-Engine/Parameters.h"
#include "Presets/CurveAlgorithms.h"
#include "Presets/Preset.h"

#include "common/BenchSize.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Five points whose inner three move by shift in alternating directions. The largest shift used
// with 12 masks is 0.024 + 0.03 = 0.054, giving heights 0.254, 0.496 and 0.854, so the curve still
// rises.
std::vector<QPointF> curve(double shift)
{
    return { { 0.0, 0.0 }, { 0.25, 0.2 + shift }, { 0.5, 0.55 - shift }, { 0.75, 0.8 + shift }, { 1.0, 1.0 } };
}

void fillCurves(MaskPreset& m, double shift)
{
    // Each channel gets its own offset, so no two of the four curves are alike.
    m.curvePoints = curve(shift);
    m.curvePointsR = curve(shift + 0.01);
    m.curvePointsG = curve(shift + 0.02);
    m.curvePointsB = curve(shift + 0.03);
    // Spreads the values over -100 to 100: index 0 gives -100, 15 gives 95, and 16 wraps round to
    // -93.
    for (int i = 0; i < MaskPreset::ParameterCount; ++i)
        m.parameters[i] = (i * 13) % 201 - 100;
}

// Every point list holds four points, every curve five, and the given number of masks.
Preset fullPreset(int maskCount)
{
    Preset p("Bench");
    fillCurves(p, 0.0);
    for (int j = 0; j < Preset::PointListCount; ++j) {
        // The small step per list keeps the lists different from each other. The second coordinate
        // runs 0.5, 0.25, 0, -0.25, so both signs occur.
        for (int k = 0; k < 4; ++k)
            p.points[j].push_back(PointLCH(0.1 + 0.22 * k + 0.003 * j, 0.5 - 0.25 * k, 0.15f + 0.05f * float(k)));
    }
    // Slots count from 1. Each mask has its own curves and opacity, 51 for the first and 62 for
    // the twelfth.
    for (int slot = 1; slot <= maskCount; ++slot) {
        auto m = std::make_shared<MaskPreset>(QString("Mask %1").arg(slot), slot, slot);
        fillCurves(*m, 0.002 * slot);
        m->opacity = 50 + slot;
        p.masks.push_back(m);
    }
    return p;
}

void BM_PresetToParameters(benchmark::State& state)
{
    const Preset preset = fullPreset(int(state.range(0)));
    // Allocated once and overwritten on each pass, so the timing holds the conversion but no
    // allocation of the record.
    auto record = std::make_unique<Parameters>();
    for (auto _ : state) {
        *record = preset;
        benchmark::DoNotOptimize(record->tables[0][0]);
        // Makes the compiler treat the whole record as used; otherwise it could drop writes to the
        // parts that are never read.
        benchmark::ClobberMemory();
    }
    state.counters["cores"] = double(hardwareThreads());
    state.counters["conversions/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
// Runs once with masks and once without; the difference between the two is the cost of the masks.
BENCHMARK(BM_PresetToParameters)->Arg(benchSize(12, 2))->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ToneCurveTable(benchmark::State& state)
{
    const std::vector<QPointF> points = curve(0.05);
    float table[257];
    for (auto _ : state) {
        CurveAlgorithms::interpolate(points, table, 256, 1);
        benchmark::DoNotOptimize(table[0]);
    }
}
BENCHMARK(BM_ToneCurveTable)->Unit(benchmark::kMicrosecond);

void BM_ChartTable(benchmark::State& state)
{
    std::vector<PointLCH> points;
    for (int k = 0; k < 4; ++k)
        points.push_back(PointLCH(0.1 + 0.22 * k, 0.5 - 0.25 * k, 0.2f));
    // Argument 1 selects the luminance table, 0 the chrominance table, both from the same four
    // points.
    const bool luminance = state.range(0) != 0;
    float table[256];
    for (auto _ : state) {
        if (luminance)
            CurveAlgorithms::interpolateLuminance(points, table, 256, 1);
        else
            CurveAlgorithms::interpolateChrominance(points, table, 256, 1);
        benchmark::DoNotOptimize(table[0]);
    }
}
BENCHMARK(BM_ChartTable)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
