// A batch of 4 series x 3 exposures of 24 MPix JPEG files to JPEG, on all cores, beside
// enfuse on the same series (when it is installed). Both are timed per batch; the
// series are written once, before the first run.
#include "Core/Dispatcher.h"
#include "Core/Parallel.h"
#include "Dialogs/BatchWorker.h"
#include "Imaging/IccProfile.h"
#include "Presets/Preset.h"
#include "common/BenchMain.h"
#include "common/BenchSize.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>

namespace {

constexpr int seriesCount = 4;
constexpr int exposures = 3;

int benchWidth()
{
    return benchSize(6000, 64);
}

int benchHeight()
{
    return benchSize(4000, 48);
}

// The folder of the batch: IMG_0001.jpg to IMG_0012.jpg, each series darkest first.
struct Folder {
    Folder()
    {
        const int w = benchWidth(), h = benchHeight();
        // Exposures are the outer loop so that each picture is computed once and then written for
        // all series; the series therefore have identical content.
        for (int e = 0; e < exposures; ++e) {
            // Gains of 0.25, 1 and 4 for e = 0, 1 and 2, which puts the exposures two stops apart.
            const float gain = std::pow(4.0f, float(e - 1));
            QImage image(w, h, QImage::Format_RGB32);
            // Taken once before the threads start, because the non-const bits() may detach the
            // image; each thread then writes only its own row through this pointer.
            uchar* bits = image.bits();
            const qsizetype pitch = image.bytesPerLine();
            parallel_for_(
                0, h, 1,
                [&](int y) {
                    auto* row = reinterpret_cast<QRgb*>(bits + y * pitch);
                    for (int x = 0; x < w; ++x) {
                        const float t = float((x * 7 + y * 13) % 64) / 640.0f;
                        const float v = 0.02f + 0.8f * float(x) / float(w) + 0.2f * float(y) / float(h) + t;
                        // Clipping comes before the gamma of about 1/2.2, so highlights burn out
                        // as in a real bracket: a light of 0.25 becomes 72, 135 and 255 in the
                        // three exposures.
                        auto c = [gain](float l) { return int(255.0f * std::pow(std::min(1.0f, l * gain), 0.4545f)); };
                        row[x] = qRgb(c(v), c(v * 0.8f), c(v * 0.5f));
                    }
                },
                hardwareThreads());
            for (int s = 0; s < seriesCount; ++s) {
                // Numbers run through one series before the next: s = 2, e = 1 gives 2 * 3 + 1 + 1
                // = 8, so IMG_0008.jpg.
                const QString name = dir.filePath(QString("IMG_%1.jpg").arg(s * exposures + e + 1, 4, 10, QChar('0')));
                QImageWriter writer(name, "jpeg");
                writer.setQuality(92);
                writer.write(image);
                files << name;
            }
        }
        // The loops append 1, 4, 7, 10, 2 and so on. Sorting brings each series together, darkest
        // first, and the zero padding makes the order of names the order of numbers.
        files.sort();
    }

    QTemporaryDir dir;
    QStringList files;
};

Folder& folder()
{
    // Built on the first call, which both benchmarks make ahead of their timed loop, so writing
    // the files is not measured.
    static Folder f;
    return f;
}

void setRates(benchmark::State& state)
{
    // Source pixels of one batch: 24 MPix x 4 x 3 = 288 MPix at full size.
    const double pixels = double(benchWidth()) * benchHeight() * seriesCount * exposures;
    state.counters["source_MPix/s"]
        = benchmark::Counter(pixels * 1e-6 * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["cores"] = double(hardwareThreads());
}

void BM_BatchToJpeg(benchmark::State& state)
{
    Dispatcher::instance();
    Folder& f = folder();
    QTemporaryDir out;
    BatchParameters p;
    p.files = f.files;
    p.exposures = exposures;
    p.alignImages = true;
    p.removeGhosts = true;
    p.autoLuminance = true;
    p.destination = out.path();
    p.imageFormat = 0;
    p.quality = 90;
    p.presets = { std::make_shared<Preset>("Default") };
    float progress = 0.0f;
    BatchWorker worker(&progress);
    int processed = 0;
    BatchWorker::Events events;
    events.completed = [&processed](int done, int) { processed = done; };
    worker.setEvents(events);
    for (auto _ : state) {
        // A run that never reports completion keeps -1 and so fails the check below, instead of
        // passing on an earlier count.
        processed = -1;
        worker.start(p, false);
        // Sleeps between events rather than spinning, which leaves the cores to the batch.
        while (worker.isRunning())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (processed != seriesCount)
            state.SkipWithError("a series failed");
    }
    setRates(state);
}
BENCHMARK(BM_BatchToJpeg)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// enfuse with its defaults, one process per series, one after the other.
void BM_EnfuseSameSeries(benchmark::State& state)
{
    const QString enfuse = QStandardPaths::findExecutable("enfuse");
    if (enfuse.isEmpty()) {
        state.SkipWithError("enfuse is not installed");
        for (auto _ : state) { }
        return;
    }
    Folder& f = folder();
    QTemporaryDir out;
    for (auto _ : state) {
        for (int s = 0; s < seriesCount; ++s) {
            QStringList arguments = { "-o", out.filePath(QString("%1.jpg").arg(s)) };
            // Relies on the sorted list: s = 1 takes entries 3 to 5, IMG_0004 to IMG_0006.
            arguments << f.files.mid(s * exposures, exposures);
            QProcess process;
            process.start(enfuse, arguments);
            // -1 lifts the default limit of 30 seconds. A process that could not start also
            // returns false here.
            if (!process.waitForFinished(-1) || process.exitCode() != 0)
                state.SkipWithError("enfuse failed");
        }
    }
    setRates(state);
}
BENCHMARK(BM_EnfuseSameSeries)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    // The built-in profiles, as the program reads them at start-up.
    return runBenchmarks<QGuiApplication>(argc, argv, [] { IccProfile::readSystemProfiles(); });
}
