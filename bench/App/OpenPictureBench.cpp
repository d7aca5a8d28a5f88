// From a drop on the canvas to the picture shown, as a photographer waits for it: an 8 MPix
// RAW file (Arg 0) or a series of three 24 MPix 16-bit TIFFs is dropped on the main window and
// the load options are accepted at once; the series as the options propose it, aligned and
// with ghosts removed (Arg 1), or merged as it is (Arg 2, both unticked, as compare.sh part a).
// The time runs from the click on OK until the created picture has been painted on the canvas.
// Also reported, in seconds: each phase of the progress dialog (loading, aligning, merging, tone
// mapping) and the window's own work after the creation (preview, canvas, histograms); and for
// each phase the share of its time that had passed when its bar first stood at 100 % (1 when
// only at its end), the value it ended with and how many different values its bar showed.
// OMBRIX_BENCH_VERBOSE=1 prints every phase.
#include "../tools/SeriesScene.h"
#include "common/BenchSize.h"
#include "tests/Imaging/support/DngWriter.h"
#include "tests/common/FileDrop.h"

#include "App/MainWindow.h"
#include "Core/Parallel.h"
#include "Core/Progress.h"
#include "HDR-Engine/HDRImage.h"
#include "Widgets/ProgressDialog.h"
#include "ui_MainWindow.h"

#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QImage>
#include <QImageWriter>
#include <QLabel>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

uint32_t mix(int x, int y)
{
    uint32_t h = uint32_t(x) * 0x9E3779B1u ^ uint32_t(y) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    return h ^ (h >> 12);
}

unsigned short* frameRow(void* image, int y)
{
    return reinterpret_cast<unsigned short*>(static_cast<QImage*>(image)->scanLine(y));
}

struct OpenPictureScene {
    QTemporaryDir dir;
    QString raw;
    QStringList series;
    std::unique_ptr<MainWindow> window;

    OpenPictureScene()
    {
        // 8 MPix like a 3456 x 2304 camera file; 24 MPix exposures like compare.sh's.
        const int rw = benchSize(3456, 64), rh = benchSize(2304, 48);
        TestSupport::DngSpec spec;
        spec.width = rw;
        spec.height = rh;
        spec.sample = [rw](int x, int y, int channel) -> uint16_t {
            return uint16_t(2000 + (x * 20000) / rw + channel * 3000 + (mix(x, y) & 1023));
        };
        raw = dir.path() + "/raw.dng";
        if (!TestSupport::writeDng(raw, spec))
            raw.clear();

        SeriesDescription s;
        s.width = benchSize(6000, 256);
        s.height = benchSize(4000, 200);
        for (float gain : { 0.25f, 1.0f, 4.0f }) {
            SeriesFrame f;
            f.gain = gain;
            s.frames.push_back(f);
        }
        s.placeMarkers();
        for (int i = 0; i < 3; ++i) {
            QImage image(s.width, s.height, QImage::Format_RGBX64);
            renderFrame(s, i, frameRow, &image);
            const QString path = dir.path() + QString("/exposure_%1.tif").arg(i);
            series << (QImageWriter(path, "tiff").write(image) ? path : QString());
        }

        window = std::make_unique<MainWindow>(nullptr);
        window->showWork = { [] {}, [] {} };
        window->show();
        QApplication::processEvents();
    }
};

std::unique_ptr<OpenPictureScene> theScene;

// What one open went through, in seconds from the click on OK.
struct Phase {
    QString label;
    double start = 0, end = 0, full = -1, last = 0;
    int moves = 0;
};

void dropOnCanvas(QWidget* canvas, QStringList const& files)
{
    FileDrop::drop(canvas, files, QPoint(10, 10));
}

// Hides of the progress dialog: the creation's completion closes it first thing.
struct HideWatch : QObject {
    QElapsedTimer* clock = nullptr;
    double at = -1;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Hide && at < 0)
            at = double(clock->nsecsElapsed()) * 1e-9;
        return false;
    }
};

void BM_DropToPicture(benchmark::State& state)
{
    if (!theScene)
        theScene = std::make_unique<OpenPictureScene>();
    OpenPictureScene& scene = *theScene;
    const QStringList files = state.range(0) == 0 ? QStringList { scene.raw } : scene.series;
    if (files.contains(QString())) {
        state.SkipWithError("the test files could not be written");
        return;
    }
    MainWindow& window = *scene.window;
    ProgressDialog* dialog = window.findChild<ProgressDialog*>();
    QLabel* label = dialog ? dialog->findChild<QLabel*>("label") : nullptr;
    if (!label) {
        state.SkipWithError("no progress dialog");
        return;
    }
    const float* cell = dialog->progressValuePointer();
    double sums[4][4] = {}, after = 0;
    for (auto _ : state) {
        state.PauseTiming();
        window.closeImage();
        window.setModified(false, false);
        QElapsedTimer clock;
        HideWatch hides;
        hides.clock = &clock;
        dialog->installEventFilter(&hides);
        // The load options are answered as soon as they are shown; the clock starts there.
        QTimer answer;
        answer.setInterval(1);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            auto* ok = modal ? modal->findChild<QAbstractButton*>("okButton") : nullptr;
            if (!ok)
                return;
            answer.stop();
            if (state.range(0) == 2)
                for (const char* name : { "alignImages", "removeGhosts" })
                    if (auto* box = modal->findChild<QAbstractButton*>(name))
                        box->setChecked(false);
            clock.start();
            ok->click();
        });
        answer.start();
        // Wakes the loop below at least every 2 ms without keeping a core busy.
        QTimer tick;
        tick.start(2);
        state.ResumeTiming();

        dropOnCanvas(window.form()->imageArea, files);
        std::vector<Phase> phases;
        while (!(window.document() && !dialog->isVisible())) {
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
            if (!clock.isValid() || !dialog->isVisible())
                continue;
            const double now = double(clock.nsecsElapsed()) * 1e-9;
            const float value = std::min(readProgress(cell), 1.0f);
            if (phases.empty() || phases.back().label != label->text()) {
                if (!phases.empty())
                    phases.back().end = now;
                phases.push_back(Phase { label->text(), now });
            }
            Phase& p = phases.back();
            if (value != p.last)
                ++p.moves;
            p.last = value;
            if (value >= 0.999f && p.full < 0)
                p.full = now;
        }
        const double created = hides.at;
        if (!phases.empty())
            phases.back().end = created;
        window.form()->imageArea->repaint();
        const double shown = double(clock.nsecsElapsed()) * 1e-9;
        dialog->removeEventFilter(&hides);

        state.SetIterationTime(shown);
        after += shown - created;
        for (const Phase& p : phases) {
            const int k = p.label.startsWith("Loading") ? 0
                : p.label.startsWith("Aligning")        ? 1
                : p.label.startsWith("Merging")         ? 2
                                                        : 3;
            if (std::getenv("OMBRIX_BENCH_VERBOSE"))
                std::fprintf(stderr, "%s from %.3f s to %.3f s, 100 %% at %.3f s, last %.3f, %d values\n",
                    qPrintable(p.label), p.start, p.end, p.full, p.last, p.moves);
            const double length = std::max(1e-9, p.end - p.start);
            sums[k][0] += p.end - p.start;
            sums[k][1] += p.full < 0 ? 1.0 : std::min(1.0, (p.full - p.start) / length);
            sums[k][2] += p.last;
            sums[k][3] += p.moves;
        }
    }
    const double n = double(state.iterations());
    const char* names[4] = { "load", "align", "merge", "tonemap" };
    for (int k = 0; k < 4; ++k) {
        state.counters[std::string(names[k]) + "_s"] = sums[k][0] / n;
        state.counters[std::string(names[k]) + "_full_at"] = sums[k][1] / n;
        state.counters[std::string(names[k]) + "_end_value"] = sums[k][2] / n;
        state.counters[std::string(names[k]) + "_values"] = sums[k][3] / n;
    }
    state.counters["after_creation_s"] = after / n;
    state.counters["cores"] = double(hardwareThreads());
}
BENCHMARK(BM_DropToPicture)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

void releaseOpenPictureScene()
{
    theScene.reset();
}
