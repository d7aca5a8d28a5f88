// Row exports and statistics of RGB images.
#include "common/BenchSize.h"

#include "Imaging/IccProfile.h"
#include "Imaging/ImageRGB.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

using Pixel32 = ColorRGB<unsigned char, true>;
using Pixel48 = ColorRGB<unsigned short, false>;

// 24 MPix at full size (6000 x 4000), tiny in the dry run.
int fullWidth()
{
    return benchSize(6000, 96);
}
int fullHeight()
{
    return benchSize(4000, 64);
}

// Depends on the position alone, so rows can be filled in parallel and every run gets the same
// picture. Unsigned overflow wraps and is part of the mixing.
uint32_t hashXY(int x, int y)
{
    uint32_t h = uint32_t(x) * 0x9E3779B1u ^ uint32_t(y) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    return h ^ (h >> 12);
}

// Fills an image of either pixel type with noise, one row per parallel call. No two calls write
// the same pixel.
template <class P> std::unique_ptr<ImageRGB<P>> makeImage(int width, int height)
{
    auto image = std::make_unique<ImageRGB<P>>(width, height);
    parallel_for_(
        0, height, 1,
        [&image, width](int y) {
            for (int x = 0; x < width; ++x) {
                const uint32_t h = hashXY(x, y);
                P& p = elementOf(*image, x, y);
                // Clears whatever the pixel type holds besides the three channels set below.
                p = P {};
                // The cast cuts the hash to the width of the channel. For h = 0x12345678, 8-bit
                // channels get 0x78, 0x56 and 0x34, while 16-bit channels get the overlapping
                // values 0x5678, 0x3456 and 0x1234.
                p.r = decltype(p.r)(h);
                p.g = decltype(p.g)(h >> 8);
                p.b = decltype(p.b)(h >> 16);
            }
        },
        hardwareThreads());
    return image;
}

// A filled display table, so that reads hit real memory.
const std::vector<unsigned int>& displayTable()
{
    // Built once and kept until exit: 2^24 entries of 4 bytes take 64 MiB. Callers fetch it ahead
    // of the timed loop.
    static const std::vector<unsigned int> table = [] {
        std::vector<unsigned int> t(size_t(1) << 24);
        // i stays below 2^24, so the XOR never reaches the top byte, which is always 0xFF. Entry 0
        // becomes 0xFF123456, and no two entries are equal.
        for (size_t i = 0; i < t.size(); ++i)
            t[i] = 0xFF000000u | unsigned(i ^ 0x00123456u);
        return t;
    }();
    return table;
}

// Both arguments describe a single iteration, as the library multiplies by the iteration count. 24
// MPix at 10 bytes each count as 0.24 GB per pass.
void setRates(benchmark::State& state, double pixels, double bytesPerPixel)
{
    state.counters["MPix/s"] = benchmark::Counter(pixels * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["GB/s"]
        = benchmark::Counter(pixels * bytesPerPixel * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

// The canvas: a 1920 x 1080 region of the render cache through the display table.
void BM_ExportDisplayTableRegion(benchmark::State& state)
{
    const int width = benchSize(1920, 48), height = benchSize(1080, 32);
    auto image = makeImage<Pixel32>(fullWidth(), fullHeight());
    // The cast only satisfies the parameter type. The table is a shared constant, so the export
    // must not write to it.
    unsigned int* lut = const_cast<unsigned int*>(displayTable().data());
    QImage out(width, height, QImage::Format_RGB32);
    // Centres the region: 2040 and 1460 at full size, 24 and 16 in the dry run. The image has to
    // be at least as large as the region, or the offsets turn negative.
    const int srcX = (image->width() - width) / 2, srcY = (image->height() - height) / 2;
    for (auto _ : state) {
        image->copyToRGB32([&out](int y) { return out.scanLine(y); }, srcX, srcY, width, height, 1.0f, lut);
        benchmark::DoNotOptimize(out.constBits());
    }
    // 4 bytes read and 4 written per pixel; reads of the display table are not counted.
    setRates(state, double(width) * height, 4.0 + 4.0);
}
BENCHMARK(BM_ExportDisplayTableRegion)->Unit(benchmark::kMillisecond)->UseRealTime();

// Saving: a whole 16-bit image through a colour transform into 32-bit rows.
void BM_ExportTransform(benchmark::State& state)
{
    // The profiles must be loaded before the converter is made from them.
    if (IccProfile::sRGB().isNull())
        IccProfile::readSystemProfiles();
    auto image = makeImage<Pixel48>(fullWidth(), fullHeight());
    const auto transform = iccConverter(IccProfile::adobeRGB(), IccProfile::sRGB());
    QImage out(image->width(), image->height(), QImage::Format_RGB32);
    for (auto _ : state) {
        image->copyToRGB32([&out](int y) { return out.scanLine(y); }, transform);
        benchmark::DoNotOptimize(out.constBits());
    }
    // Three 16-bit channels read, one 32-bit pixel written.
    setRates(state, double(image->width()) * image->height(), 6.0 + 4.0);
}
BENCHMARK(BM_ExportTransform)->Unit(benchmark::kMillisecond)->UseRealTime();

// Loading: histogram and mean luminance of a whole image.
template <class P> void BM_HistogramAndAverage(benchmark::State& state)
{
    auto image = makeImage<P>(fullWidth(), fullHeight());
    for (auto _ : state) {
        image->updateHistogram();
        image->updateAverage();
        benchmark::DoNotOptimize(image->average);
    }
    // The factor 2 counts one read of the whole image for the histogram and another for the
    // average.
    setRates(state, double(image->width()) * image->height(), 2.0 * sizeof(P));
}
BENCHMARK_TEMPLATE(BM_HistogramAndAverage, Pixel32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_HistogramAndAverage, Pixel48)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
