// Exposure alignment and ghost-removing merge of three 16-bit exposures of 24 MPix.
#include "Core/Parallel.h"
#include "HDR-Engine/Alignment.h"
#include "HDR-Engine/GhostMerge.h"
#include "Imaging/ImageRGB.h"
#include "common/BenchSize.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

using RGB48px = ColorRGB<unsigned short, false>;

float texture(float x, float y)
{
    // Hashes the whole-number scene position, so a shifted exposure finds the same grain at the
    // same scene point. Going through int first matters because shifts make coordinates negative
    // (x = 0 with sx = -4), and a negative float cast straight to unsigned is undefined.
    const uint32_t h = (uint32_t(int(x)) * 73856093u) ^ (uint32_t(int(y)) * 19349663u);
    return 0.15f + 0.08f * std::sin(x * 0.013f) * std::cos(y * 0.021f) + 0.05f * std::sin((x + y) * 0.11f)
        + 0.02f * float(h % 1000) / 1000.0f;
}

// An exposure of the textured scene moved by (sx, sy), with a disc that moved too
// and a bright window that clips in the brighter exposures.
std::shared_ptr<Image> exposure(int w, int h, float gain, int sx, int sy, float discX)
{
    auto image = std::make_shared<ImageRGB<RGB48px>>(w, h);
    const float radius = float(std::max(2, h / 20));
    parallel_for_(
        0, h, 1,
        [&](int y) {
            for (int x = 0; x < w; ++x) {
                // Pixel (x, y) shows scene point (x + sx, y + sy). Scene column 100 therefore lies
                // at x = 104 with sx = -4 and at x = 97 with sx = 3.
                float r = texture(float(x + sx), float(y + sy)), g = r * 0.9f, b = r * 0.8f;
                // The window is tested in scene coordinates, so it shifts with the texture. Its
                // 0.6 becomes 9830 at gain 0.25, 39321 at gain 1, and clips to 65535 at gain 4.
                if (x + sx > w / 2 && x + sx < w / 2 + w / 8 && y + sy > h / 2 && y + sy < h / 2 + h / 6)
                    r = g = b = 0.6f;
                // The disc is tested in image coordinates, without sx and sy, so its movement does
                // not follow the camera shift. At a width of 6000 its centre lies at 1200, 3000
                // and 4800 in the three exposures.
                if (std::hypot(float(x) - discX * float(w), float(y) - 0.3f * float(h)) < radius) {
                    r = 0.3f;
                    g = b = 0.05f;
                }
                auto s = [gain](float v) { return (unsigned short)(std::min(1.0f, v * gain) * 65535.0f); };
                elementOf(*image, x, y) = RGB48px { s(r), s(g), s(b) };
            }
        },
        hardwareThreads());
    image->updateAverage();
    return image;
}

std::vector<std::shared_ptr<Image>> series(int w, int h)
{
    // Brightest first. The last and darkest exposure is the one without a shift.
    return { exposure(w, h, 4.0f, -4, 5, 0.2f), exposure(w, h, 1.0f, 3, -2, 0.5f), exposure(w, h, 0.25f, 0, 0, 0.8f) };
}

std::shared_ptr<Image> copyOf(const std::shared_ptr<Image>& image)
{
    const auto& pixels = dynamic_cast<const ImageRGB<RGB48px>&>(*image);
    auto copy = std::make_shared<ImageRGB<RGB48px>>(pixels.width(), pixels.height());
    // The copy goes through the Buffer2D base and carries the pixels, so the average is
    // transferred separately below.
    static_cast<const Buffer2D<RGB48px>&>(pixels).copyTo(static_cast<Buffer2D<RGB48px>&>(*copy));
    copy->average = pixels.average;
    return copy;
}

// Processor seconds of all threads of the process.
double processSeconds()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    // User and system time added over all threads, so it can exceed the wall time: eight threads
    // busy for 2 s add 16 s.
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

void report(benchmark::State& state, int w, int h, double seconds)
{
    // All three exposures count, 72 MPix per pass at 6000 x 4000. The cpu_s counter is the mean
    // per pass, and its divisor is kept at 1 or more in case no iteration ran.
    state.counters["MPix/s"]
        = benchmark::Counter(3.0 * double(w) * h * 1e-6 * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["cores"] = double(hardwareThreads());
    state.counters["cpu_s"] = seconds / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

void BM_AlignImages(benchmark::State& state)
{
    const int w = benchSize(6000, 64), h = benchSize(4000, 48);
    const std::vector<std::shared_ptr<Image>> originals = series(w, h);
    const std::function<bool()> current = [] { return true; };
    double seconds = 0.0;
    for (auto _ : state) {
        // The images handed in are never changed: every run starts from the same series.
        std::vector<std::shared_ptr<Image>> images = originals;
        // Read after the vector is copied, so cpu_s covers alignImages alone, while the wall time
        // also includes copying the pointers.
        const double start = processSeconds();
        alignImages(images, false, current, nullptr);
        seconds += processSeconds() - start;
        benchmark::DoNotOptimize(images.data());
    }
    report(state, w, h, seconds);
}
BENCHMARK(BM_AlignImages)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_MergeDown3(benchmark::State& state)
{
    const int w = benchSize(6000, 64), h = benchSize(4000, 48);
    const std::vector<std::shared_ptr<Image>> originals = series(w, h);
    const std::function<bool()> current = [] { return true; };
    double seconds = 0.0;
    for (auto _ : state) {
        // The merge works in place: every run starts from fresh copies.
        state.PauseTiming();
        std::vector<std::shared_ptr<Image>> images;
        for (const auto& image : originals)
            images.push_back(copyOf(image));
        state.ResumeTiming();
        // Taken after ResumeTiming, so the processor time spent on the copies stays out of cpu_s
        // just as the pause keeps it out of the wall time.
        const double start = processSeconds();
        mergeDown3(images, false, current, nullptr);
        seconds += processSeconds() - start;
    }
    report(state, w, h, seconds);
}
BENCHMARK(BM_MergeDown3)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
