// Rendering an HDR image through the tile driver: the display copy of a 1920 x 1080
// view after a parameter change, the full-size export, and the vector kernels
// against a plain scalar rendering of the same stages, one core each.
//
// Parameter records: 0 neutral, 1 heavy (every base value, curves, all 24 tables,
// twelve enabled masks with a few values and two curves each over a picture whose
// masks cover parts of it), 2 stress (every value and curve of every mask, all
// twelve masks non-zero at every pixel).
#include "Core/Parallel.h"
#include "HDR-Engine/HDRImage.h"
#include "HDR-Engine/RenderKernel.h"
#include "common/BenchSize.h"
#include "common/TiledPicture.h"
#include "tests/HDR-Engine/RenderReference.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using MP = MaskParameters;

enum Record { Neutral = 0, Heavy = 1, Stress = 2 };

const char* recordName(int r)
{
    return r == Neutral ? "neutral" : r == Heavy ? "heavy" : "stress";
}

// Mask byte k (0..11) at (x, y) of a w x h picture. Heavy: masks 1..3 are gradients
// over the whole picture, masks 4..12 soft discs over a part of it each. Stress: all
// twelve are gradients that are non-zero everywhere.
unsigned char maskByte(int k, int x, int y, int w, int h, bool stress)
{
    const float u = float(x) / float(std::max(1, w)), v = float(y) / float(std::max(1, h));
    if (stress || k < 3) {
        const float a = 0.7f * float(k);
        const float g = 0.5f + 0.5f * std::sin(6.0f * (u * std::cos(a) + v * std::sin(a)) + a);
        return (unsigned char)(1.0f + 254.0f * g);
    }
    const float cx = 0.15f + 0.35f * float((k - 3) % 3), cy = 0.2f + 0.3f * float((k - 3) / 3);
    const float d = std::hypot((u - cx) * float(w) / float(h), v - cy) / 0.28f;
    return (unsigned char)(255.0f * std::max(0.0f, std::min(1.0f, 1.6f * (1.0f - d))));
}

// A w x h picture; the masks are laid out for a picture of sceneW x sceneH (its top-left part is shown).
std::shared_ptr<HDRImage> renderImage(int w, int h, bool stressMasks = false, int sceneW = 0, int sceneH = 0)
{
    if (sceneW <= 0 || sceneH <= 0) {
        sceneW = w;
        sceneH = h;
    }
    return tiledPicture(w, h, [=](int x, int y, PointHDR& p) {
        const int Y = std::min(65535, (x * 37 + y * 11) % 60000 + 1000);
        p.Y = (unsigned short)Y;
        p.layer0 = (unsigned short)std::min(65535, Y + (x % 7) * 300);
        p.layer1 = (unsigned short)std::max(0, Y - (y % 5) * 400);
        p.layer2 = (unsigned short)std::min(65535, Y + 1200);
        p.detail = (unsigned short)std::max(0, Y - (x % 3) * 200);
        p.Cr = (unsigned short)(26000 + (x * 13) % 13000);
        p.Cb = (unsigned short)(26000 + (y * 17) % 13000);
        for (int k = 0; k < 12; ++k)
            p.masks[k] = maskByte(k, x, y, sceneW, sceneH, stressMasks);
    });
}

void fillCurve(float* e, float amount)
{
    for (int i = 0; i < 256; ++i) {
        const float x = float(i) / 255.0f;
        e[i] = std::min(1.0f, std::max(0.0f, x + amount * std::sin(3.14159f * x)));
    }
    e[256] = e[255];
}

Parameters parametersOf(int record)
{
    Parameters p = Parameters::neutral();
    if (record == Neutral)
        return p;
    const bool stress = record == Stress;
    for (int n = 0; n < MP::ValueCount; ++n)
        if (n < MP::GainRed || n > MP::GainBlueLights)
            p.base.values[n] = 0.15f * std::sin(float(n) + 0.5f);
    for (int c = 0; c < 4; ++c) {
        p.base.curveIdentity[c] = false;
        fillCurve(p.base.curves[c], 0.05f * float(c + 1));
    }
    for (int t = 0; t < 24; ++t) {
        p.tableEmpty[t] = false;
        for (int i = 0; i < 256; ++i)
            p.tables[t][i] = 0.05f * std::sin(float(i) * 0.05f + float(t));
    }
    // A mask changes a handful of sliders; the stress record changes all of them.
    const int maskValues[] = { MP::Brightness, MP::Contrast, MP::Shadows, MP::Saturation, MP::Temperature, MP::Clarity,
        MP::Lights, MP::Hue };
    for (int k = 0; k < 12; ++k) {
        MaskParameters& m = p.maskBlocks[k];
        m.enabled = true;
        m.opacity = 0.6f + 0.03f * float(k);
        if (stress) {
            for (int n = 0; n < MP::ValueCount; ++n)
                if (n < MP::GainRed || n > MP::GainBlueLights)
                    m.values[n] = 0.1f * std::cos(float(n + k));
        } else {
            for (int j = 0; j < 8; ++j)
                m.values[maskValues[(j + k) % 8]] = 0.2f * std::cos(float(j * 3 + k));
        }
        for (int c = 0; c < 4; ++c) {
            m.curveIdentity[c] = !(stress || c == 0 || c == 1 + k % 3);
            if (!m.curveIdentity[c])
                fillCurve(m.curves[c], -0.04f * float(c + 1));
        }
    }
    return p;
}

void rate(benchmark::State& state, double pixels)
{
    state.counters["MPix/s"]
        = benchmark::Counter(pixels * 1e-6 * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["cores"] = double(hardwareThreads());
}

// An identity display table (the view passes the monitor's ICC table of the same size).
unsigned int* displayTable()
{
    static std::vector<unsigned int> table = [] {
        std::vector<unsigned int> t(size_t(1) << 24);
        for (size_t i = 0; i < t.size(); ++i)
            t[i] = 0xFF000000u | unsigned(i);
        return t;
    }();
    return table.data();
}

// The view after a parameter change: every tile stale, the display copy of 1920 x 1080.
void BM_View1080p(benchmark::State& state)
{
    const int record = int(state.range(0));
    const int w = benchSize(1920, 64), h = benchSize(1080, 40);
    auto image = renderImage(w, h, record == Stress);
    image->setParameters(parametersOf(record));
    unsigned int* table = displayTable();
    std::vector<unsigned int> view(size_t(w) * size_t(h));
    unsigned char* bits = reinterpret_cast<unsigned char*>(view.data());
    const auto row = [bits, w](int j) { return bits + size_t(j) * size_t(w) * 4; };
    for (auto _ : state) {
        image->update();
        image->copyToRGB32(row, 0, 0, 0, 0, w, h, 1.0f, table);
        benchmark::DoNotOptimize(view.data());
    }
    state.SetLabel(recordName(record));
    rate(state, double(w) * h);
}
BENCHMARK(BM_View1080p)->Arg(Neutral)->Arg(Heavy)->Arg(Stress)->UseRealTime()->Unit(benchmark::kMillisecond);

// The display copy alone (every tile fresh): the colour table and the row copy.
void BM_View1080pCopyOnly(benchmark::State& state)
{
    const int w = benchSize(1920, 64), h = benchSize(1080, 40);
    auto image = renderImage(w, h);
    image->setParameters(parametersOf(Heavy));
    unsigned int* table = displayTable();
    std::vector<unsigned int> view(size_t(w) * size_t(h));
    unsigned char* bits = reinterpret_cast<unsigned char*>(view.data());
    const auto row = [bits, w](int j) { return bits + size_t(j) * size_t(w) * 4; };
    image->copyToRGB32(row, 0, 0, 0, 0, w, h, 1.0f, table);
    for (auto _ : state) {
        image->copyToRGB32(row, 0, 0, 0, 0, w, h, 1.0f, table);
        benchmark::DoNotOptimize(view.data());
    }
    rate(state, double(w) * h);
}
BENCHMARK(BM_View1080pCopyOnly)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same view rendered in neutral rendering (the picture before adjustments).
void BM_View1080pNeutralRendering(benchmark::State& state)
{
    const int w = benchSize(1920, 64), h = benchSize(1080, 40);
    auto image = renderImage(w, h);
    image->colorBoost = 0.2f;
    image->shadowLift = 0.2f;
    image->setNeutralParameters(true);
    unsigned int* table = displayTable();
    std::vector<unsigned int> view(size_t(w) * size_t(h));
    unsigned char* bits = reinterpret_cast<unsigned char*>(view.data());
    const auto row = [bits, w](int j) { return bits + size_t(j) * size_t(w) * 4; };
    for (auto _ : state) {
        image->update();
        image->copyToRGB32(row, 0, 0, 0, 0, w, h, 1.0f, table);
        benchmark::DoNotOptimize(view.data());
    }
    rate(state, double(w) * h);
}
BENCHMARK(BM_View1080pNeutralRendering)->UseRealTime()->Unit(benchmark::kMillisecond);

// The tile driver alone over the whole 24 MPix picture into the render cache.
void BM_Render24MPix(benchmark::State& state)
{
    const int record = int(state.range(0));
    const int w = benchSize(6000, 64), h = benchSize(4000, 48);
    auto image = renderImage(w, h, record == Stress);
    image->setParameters(parametersOf(record));
    for (auto _ : state) {
        image->update();
        image->updateBuffer(0, 0, w, h, image->renderCache);
    }
    state.SetLabel(recordName(record));
    rate(state, double(w) * h);
}
BENCHMARK(BM_Render24MPix)->Arg(Neutral)->Arg(Heavy)->UseRealTime()->Unit(benchmark::kMillisecond);

// The export's rendering: the whole picture into a new 8-bit image, as saving does.
void BM_Export24MPix(benchmark::State& state)
{
    const int record = int(state.range(0));
    const int w = benchSize(6000, 64), h = benchSize(4000, 48);
    auto image = renderImage(w, h, record == Stress);
    const Parameters p = parametersOf(record);
    for (auto _ : state) {
        auto out = image->renderForSave(p);
        benchmark::DoNotOptimize(out.get());
    }
    state.SetLabel(recordName(record));
    rate(state, double(w) * h);
}
BENCHMARK(BM_Export24MPix)->Arg(Heavy)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RenderNeutral(benchmark::State& state)
{
    const int w = benchSize(6000, 64), h = benchSize(4000, 48);
    auto image = renderImage(w, h);
    image->colorBoost = 0.2f;
    image->shadowLift = 0.2f;
    image->setNeutralParameters(true);
    for (auto _ : state) {
        image->update();
        image->updateBuffer(0, 0, w, h, image->renderCache);
    }
    rate(state, double(w) * h);
}
BENCHMARK(BM_RenderNeutral)->UseRealTime()->Unit(benchmark::kMillisecond);

// One core, one kernel build (first argument 0 SSE2, 1 SSE4.1), one record (second argument):
// 64 tiles of the 1920 x 1080 view's picture through the full kernel.
void BM_FullKernelOneCore(benchmark::State& state)
{
    const KernelIsa isa = state.range(0) ? KernelIsa::Sse41 : KernelIsa::Sse2;
    if (!kernelIsaSupported(isa)) {
        state.SkipWithError("instruction set not available");
        return;
    }
    const int record = int(state.range(1));
    auto image = renderImage(256, 256, record == Stress, 1920, 1080);
    image->setParameters(parametersOf(record));
    const RenderContext context = image->renderContext();
    std::vector<HDRImage::RenderPixel> out(1024);
    for (auto _ : state) {
        for (int t = 0; t < image->tilesCount(); ++t)
            RenderKernel::renderPixels(context, image->tile(t).data, out.data(), 1024, isa);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(std::string(isa == KernelIsa::Sse41 ? "sse4.1 " : "sse2 ") + recordName(record));
    state.counters["MPix/s"] = benchmark::Counter(
        double(image->tilesCount()) * 1024e-6 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FullKernelOneCore)
    ->Args({ 0, Neutral })
    ->Args({ 1, Neutral })
    ->Args({ 0, Heavy })
    ->Args({ 1, Heavy })
    ->Args({ 0, Stress })
    ->Args({ 1, Stress })
    ->Unit(benchmark::kMillisecond);

// The same 64 tiles, one core, through a plain scalar rendering of the same stages.
void BM_ScalarOneCore(benchmark::State& state)
{
    const int record = int(state.range(0));
    auto image = renderImage(256, 256, record == Stress, 1920, 1080);
    Reference::State st;
    st.p = parametersOf(record);
    std::vector<Reference::RGB> out(1024);
    for (auto _ : state) {
        for (int t = 0; t < image->tilesCount(); ++t) {
            const PointHDR* s = image->tile(t).data;
            for (int i = 0; i < 1024; ++i)
                out[size_t(i)] = Reference::full(st, s[i]);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(recordName(record));
    state.counters["MPix/s"] = benchmark::Counter(
        double(image->tilesCount()) * 1024e-6 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScalarOneCore)->Arg(Neutral)->Arg(Heavy)->Arg(Stress)->Unit(benchmark::kMillisecond);

} // namespace
