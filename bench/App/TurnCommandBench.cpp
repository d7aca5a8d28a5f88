// A turn as the window runs it, from the command to the turned canvas: a 24 MPix (6000 x 4000)
// picture with two painted masks, in the stream's quantisation as the engine leaves it, is shown
// in the main window; each iteration triggers the command (a quarter turn left, Arg 0, or a
// horizontal flip, Arg 1), which turns the document behind the busy dialog, builds the new
// preview, gives the panels their thumbnails and the canvas the turned picture, and ends when the
// canvas has painted it. The first iteration also codes the picture's turn base; four left turns
// or two flips come back to the first orientation, which takes no quantisation. Reported beside
// BM_TurnCommandNormalize, one pass of the stream's normalisation over the same document (as
// BM_Normalize of the engine's benchmarks); "first s" and "slowest s" are single iterations,
// "passes" the mean iteration over one normalisation pass measured before it. Wall-clock.
#include "common/BenchSize.h"
#include "common/StreamScene.h"

#include "App/MainWindow.h"
#include "Core/Parallel.h"
#include "HDR-Engine/HDRImage.h"
#include "ui_MainWindow.h"

#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

// The stream benchmarks' document, its two masks switched on.
std::shared_ptr<HDRImage> picture(int w, int h)
{
    auto image = streamImage(w, h);
    image->setMaskInit(1, true);
    image->setMaskInit(2, true);
    return image;
}

struct TurnScene {
    std::unique_ptr<MainWindow> window;
    double normalizeSeconds = 0.0;

    TurnScene()
    {
        window = std::make_unique<MainWindow>(nullptr);
        window->showWork = { [] {}, [] {} };
        window->resize(1600, 1000);
        window->show();
        QApplication::processEvents();
    }

    // A fresh document in the window, as an opened picture.
    void open()
    {
        window->closeImage();
        window->setModified(false, false);
        window->setImage(picture(benchSize(6000, 256), benchSize(4000, 200)));
        QApplication::processEvents();
    }
};

std::unique_ptr<TurnScene> theScene;

TurnScene& scene()
{
    if (!theScene)
        theScene = std::make_unique<TurnScene>();
    return *theScene;
}

void setCounters(benchmark::State& state, double pixels)
{
    state.counters["MPix"] = pixels / 1e6;
    state.counters["cores"] = double(hardwareThreads());
}

void BM_TurnCommandNormalize(benchmark::State& state)
{
    TurnScene& s = scene();
    s.open();
    HDRImage& document = *s.window->document();
    QElapsedTimer clock;
    double total = 0.0;
    for (auto _ : state) {
        clock.start();
        document.normalizeForCompressing();
        total += double(clock.nsecsElapsed()) / 1e9;
    }
    s.normalizeSeconds = total / double(state.iterations());
    setCounters(state, double(document.width()) * document.height());
}

void BM_TurnCommand(benchmark::State& state)
{
    TurnScene& s = scene();
    s.open();
    Ui::MainWindow* ui = s.window->form();
    QAction* command = state.range(0) == 0 ? ui->actionRotateLeft : ui->actionFlipHorizontal;
    QElapsedTimer clock;
    double first = -1.0, slowest = 0.0, total = 0.0;
    for (auto _ : state) {
        clock.start();
        command->trigger();
        // What the command left queued (thumbnails, layout), then the canvas's frame.
        QApplication::processEvents();
        ui->imageArea->repaint();
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        if (first < 0.0)
            first = seconds;
        slowest = std::max(slowest, seconds);
        total += seconds;
    }
    HDRImage const& document = *s.window->document();
    setCounters(state, double(document.width()) * document.height());
    state.counters["first s"] = first;
    state.counters["slowest s"] = slowest;
    if (s.normalizeSeconds > 0.0)
        state.counters["passes"] = total / double(state.iterations()) / s.normalizeSeconds;
}

BENCHMARK(BM_TurnCommandNormalize)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_TurnCommand)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(4)->UseManualTime();

} // namespace

void releaseTurnCommandScene()
{
    theScene.reset();
}
