// Reading and writing image files: RAW decoding, series loading, JPEG and TIFF saving.
#include "common/BenchSize.h"
#include "tests/Imaging/support/DngWriter.h"

#include "Core/Parallel.h"
#include "Imaging/ExifTool.h"
#include "Imaging/IccProfile.h"
#include "Imaging/Image.h"
#include "Imaging/ImageLoader.h"
#include "Imaging/ImageRGB.h"
#include "Imaging/TempDirectory.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

// 24 MPix at full size (6000 x 4000), tiny in the dry run (RAW decoding needs 22 pixels or more).
int fullWidth()
{
    return benchSize(6000, 64);
}
int fullHeight()
{
    return benchSize(4000, 48);
}

// Hash of the pixel position in unsigned arithmetic, so overflow simply wraps. It keeps no state:
// the same x and y give the same value on any thread and in any order, and mix(0, 0) is 0.
uint32_t mix(int x, int y)
{
    uint32_t h = uint32_t(x) * 0x9E3779B1u ^ uint32_t(y) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    return h ^ (h >> 12);
}

// Scratch folder and test files, made once per process.
struct Files {
    QTemporaryDir dir;
    QString dng;
    QStringList tiffs;

    Files()
    {
        // Set before any test file is written or decoded. tempDirectory lives outside this struct,
        // so the folder has to stay until the last benchmark has ended, which the static in
        // files() ensures.
        tempDirectory = dir.path();
        if (IccProfile::sRGB().isNull())
            IccProfile::readSystemProfiles();
        const int w = fullWidth(), h = fullHeight();

        TestSupport::DngSpec spec;
        spec.width = w;
        spec.height = h;
        // A smooth scene with some texture, well below white.
        spec.sample = [w](int x, int y, int channel) -> uint16_t {
            // The sum has to fit 16 bits. At x = 5999 of 6000 the ramp gives 19996, so channel 2
            // peaks at 2000 + 19996 + 6000 + 1023 = 29019.
            return uint16_t(2000 + (x * 20000) / w + channel * 3000 + (mix(x, y) & 1023));
        };
        dng = dir.path() + "/bench.dng";
        TestSupport::writeDng(dng, spec);

        for (int i = 0; i < 3; ++i) {
            QImage image(w, h, QImage::Format_RGB32);
            for (int y = 0; y < h; ++y) {
                QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
                for (int x = 0; x < w; ++x) {
                    // Each file of the series is 20 levels brighter than the one before. The right
                    // edge of the third reaches 199 + 40 + 15 = 254, just under the cap; a fourth
                    // file would be clipped.
                    const int v = std::min(255, (x * 200) / w + 20 * i + int(mix(x, y) & 15));
                    row[x] = qRgb(v, (v * 3) / 4, v / 2);
                }
            }
            const QString path = dir.path() + QString("/series%1.tif").arg(i);
            QImageWriter(path, "TIFF").write(image);
            tiffs << path;
        }
    }
};

Files& files()
{
    // Built on the first call, so a run whose filter picks no file benchmark skips this work.
    // Benchmarks call files() ahead of their timed loop to keep the setup out of the result, and
    // the scratch folder is removed when the static is destroyed at exit.
    static Files f;
    return f;
}

void setPixelRate(benchmark::State& state, double pixelsPerIteration)
{
    // The counter takes the pixels of one iteration, and the library multiplies by the iteration
    // count before dividing by the time. 24 MPix at 100 ms per iteration shows as 240. Passing a
    // total over all iterations would count them twice.
    state.counters["MPix/s"]
        = benchmark::Counter(pixelsPerIteration / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["cores"] = double(hardwareThreads());
}

void BM_RawDecode(benchmark::State& state)
{
    const Files& f = files();
    for (auto _ : state) {
        // The image is released at the end of each pass, so the timing covers freeing it as well
        // as decoding.
        std::shared_ptr<Image> image = Image::create(f.dng, false, IccProfile::adobeRGB());
        // A failed decode is recognised by a width of 0; the pointer itself is expected to be set.
        if (image->width() == 0)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(image.get());
    }
    setPixelRate(state, double(fullWidth()) * fullHeight());
}
BENCHMARK(BM_RawDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawDecodeThreeAtOnce(benchmark::State& state)
{
    const Files& f = files();
    for (auto _ : state) {
        // Sized before the threads start: each thread writes only its own element and the vector
        // never reallocates, so no lock is needed.
        std::vector<std::shared_ptr<Image>> images(3);
        std::vector<std::thread> threads;
        for (int i = 0; i < 3; ++i)
            threads.emplace_back(
                [&images, &f, i] { images[size_t(i)] = Image::create(f.dng, false, IccProfile::adobeRGB()); });
        // All threads must be joined before the images are read, and before the vector of threads
        // goes away, since destroying a joinable std::thread ends the program.
        for (std::thread& t : threads)
            t.join();
        for (const auto& image : images)
            if (image->width() == 0)
                state.SkipWithError("decode failed");
    }
    setPixelRate(state, 3.0 * fullWidth() * fullHeight());
}
BENCHMARK(BM_RawDecodeThreeAtOnce)->Unit(benchmark::kMillisecond)->UseRealTime();

// Three TIFFs decoded at once, sorted, profile and metadata read by ExifTool (two runs).
void BM_SeriesLoad(benchmark::State& state)
{
    const Files& f = files();
    // Handed to the loader by address, so it is declared first and outlives it.
    float progress = 0.0f;
    ImageLoader loader(&progress);
    for (auto _ : state) {
        if (!loader.load(f.tiffs, IccProfile(), 1.0f))
            state.SkipWithError("load failed");
        // Runs inside the timed loop, so its cost is part of the result. The same loader is used
        // for the next pass.
        loader.clear();
    }
    setPixelRate(state, 3.0 * fullWidth() * fullHeight());
}
BENCHMARK(BM_SeriesLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

std::shared_ptr<ImageRGB<ColorRGB<unsigned char, true>>> renderedPicture()
{
    const int w = fullWidth(), h = fullHeight();
    auto image = std::make_shared<ImageRGB<ColorRGB<unsigned char, true>>>(w, h);
    // Each call writes one row and mix() shares nothing, so the rows can be filled in parallel.
    // The picture is the same on every run.
    parallel_for_(
        0, h, 1,
        [&image, w](int y) {
            for (int x = 0; x < w; ++x) {
                const uint32_t v = mix(x, y);
                // Red is a ramp from 0 to 254, green is noise from 0 to 63. For blue the shift
                // binds before the mask, giving 128 to 191.
                elementOf(*image, x, y) = { uint8_t((x * 255) / w), uint8_t(v & 63), uint8_t(128 + (v >> 8 & 63)), 0 };
            }
        },
        hardwareThreads());
    // Needs the profiles to be loaded already, so callers run files() first. saveInPhases()
    // derives its converter from the profile set here.
    image->setIccProfile(IccProfile::adobeRGB());
    return image;
}

// One save split into its three phases: rendering through the row export (with the
// conversion to sRGB), Qt's encoder, and ExifTool writing the tags and replacing the target.
void saveInPhases(benchmark::State& state, bool jpeg)
{
    const Files& f = files();
    const auto image = renderedPicture();
    const QString target = f.dir.path() + (jpeg ? "/bench.jpg" : "/bench.tif");
    // Built once ahead of the loop, so creating the converter is not charged to the render phase.
    const auto transform = iccConverter(image->iccProfile, IccProfile::sRGB());
    double render = 0, encode = 0, exiftool = 0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        // Constructed before the first clock reading: its cost is in the benchmark's total time
        // but in none of the three phases, so their sum stays below the total.
        const ExifTool runner(target);
        const auto t0 = Clock::now();
        QImage out(image->width(), image->height(), jpeg ? QImage::Format_RGB32 : QImage::Format_RGBX64);
        // Fetched once, because bits() may detach the image. The row callbacks then only do
        // pointer arithmetic and do not touch the QImage. The int offset is large enough here:
        // 3999 rows of 48000 bytes are about 192 million.
        uchar* bits = out.bits();
        const int bpl = out.bytesPerLine();
        if (jpeg)
            image->copyToRGB32([bits, bpl](int row) { return bits + row * bpl; }, transform);
        else
            image->copyToRGB48(
                [bits, bpl](int row) { return reinterpret_cast<unsigned short*>(bits + row * bpl); }, transform, true);
        const auto t1 = Clock::now();
        // The encoder writes to the runner's temporary file, not to the target; saveMetadata()
        // below needs that file to be complete.
        QImageWriter writer(runner.tmpImageFile(), jpeg ? "JPEG" : "TIFF");
        // -1 leaves the quality at Qt's default for TIFF.
        writer.setQuality(jpeg ? 90 : -1);
        if (!writer.write(out))
            state.SkipWithError("encode failed");
        const auto t2 = Clock::now();
        if (!runner.saveMetadata(IccProfile::sRGB().data, QByteArray(), true, true, false, true))
            state.SkipWithError("ExifTool failed");
        const auto t3 = Clock::now();
        render += std::chrono::duration<double, std::milli>(t1 - t0).count();
        encode += std::chrono::duration<double, std::milli>(t2 - t1).count();
        exiftool += std::chrono::duration<double, std::milli>(t3 - t2).count();
    }
    // These counters are plain numbers that the library does not scale, so the sums are divided
    // here: 800 ms of rendering over 10 iterations is reported as 80.
    const double n = double(state.iterations());
    state.counters["render_ms"] = render / n;
    state.counters["encode_ms"] = encode / n;
    state.counters["exiftool_ms"] = exiftool / n;
    setPixelRate(state, double(image->width()) * image->height());
}

void BM_SaveJpeg(benchmark::State& state)
{
    saveInPhases(state, true);
}
BENCHMARK(BM_SaveJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SaveTiff16(benchmark::State& state)
{
    saveInPhases(state, false);
}
BENCHMARK(BM_SaveTiff16)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole Image::save path for comparison with the sum of the phases.
void BM_SaveJpegWhole(benchmark::State& state)
{
    // Must come before renderedPicture(), because it also loads the profiles that function uses.
    const Files& f = files();
    const auto image = renderedPicture();
    // Saved with quality 90, the same as the JPEG case of saveInPhases(), so that the two results
    // can be compared.
    const QString target = f.dir.path() + "/whole.jpg";
    for (auto _ : state)
        if (!image->saveAsJpeg(target, 90, true, true, true, false))
            state.SkipWithError("save failed");
    setPixelRate(state, double(image->width()) * image->height());
}
BENCHMARK(BM_SaveJpegWhole)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
