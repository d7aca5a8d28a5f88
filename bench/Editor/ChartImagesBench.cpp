// The sixteen chart backgrounds at the size a chart has in its panel (329 x 79 at 1x, twice
// that on a high-density screen), on all cores.
#include "Editor/ChartImages.h"
#include "common/BenchSize.h"

#include <benchmark/benchmark.h>

namespace {

using Creator = QImage (*)(QSize);

Creator const creators[] = { brightnessImage, luminanceBrightnessImage, contrastImage, luminanceContrastImage,
    midtoneContrastImage, luminanceMidtoneContrastImage, emphasizingLightImage, luminanceEmphasizingLightImage,
    detailsImage, luminanceDetailsImage, clarityImage, luminanceClarityImage, saturationImage, luminanceSaturationImage,
    hueImage, luminanceHueImage };

// range(0): device pixel ratio.
void BM_AllChartBackgrounds(benchmark::State& state)
{
    int const ratio = int(state.range(0));
    QSize const size(benchSize(329, 16) * ratio, benchSize(79, 8) * ratio);
    for (auto _ : state) {
        for (Creator creator : creators) {
            QImage image = creator(size);
            benchmark::DoNotOptimize(image.constBits());
        }
    }
    state.counters["MPix/s"]
        = benchmark::Counter(16.0 * size.width() * size.height() / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_AllChartBackgrounds)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// One image, to see the cost of a chart resize.
void BM_OneChartBackground(benchmark::State& state)
{
    QSize const size(benchSize(329, 16), benchSize(79, 8));
    for (auto _ : state) {
        QImage image = hueImage(size);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_OneChartBackground)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
