// The canvas showing a 24 MPix picture fitted in a 1920 x 1080 view: the time from a
// parameter change to the repainted canvas, and one wheel-zoom step, with all cores.
#include "CanvasRepaint.h"
#include "Core/Parallel.h"

#include <QApplication>
#include <QWheelEvent>

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>

namespace {

struct Scene : CanvasScene {
    Parameters parameters = Parameters::neutral();
};

std::unique_ptr<Scene> theScene;

// Built once: making the picture is not what is measured.
Scene& scene()
{
    if (!theScene)
        theScene = std::make_unique<Scene>();
    return *theScene;
}

void BM_ParameterChangeFitted(benchmark::State& state)
{
    Scene& s = scene();
    s.canvas->fitToScreen();
    float value = 0.1f;
    for (auto _ : state) {
        value = value == 0.1f ? 0.2f : 0.1f;
        sliderChange(*s.canvas, s.parameters, MaskParameters::Brightness, value);
    }
    state.counters["scale"] = s.canvas->getScaleFactor();
}
BENCHMARK(BM_ParameterChangeFitted)->UseRealTime()->Unit(benchmark::kMillisecond);

// One wheel step at the view's centre from the fitted view, in (argument 1) or out (-1),
// followed by the repaint (the first frame); settled, also the exact frame that the event
// loop renders next. Returning to the fit is not timed. cpu_ms: the processor time of all
// threads in the timed part, steadier than the wall time on a shared machine.
void wheelZoomStep(benchmark::State& state, bool settled)
{
    Scene& s = scene();
    const QPoint centre(s.canvas->width() / 2, s.canvas->height() / 2);
    const int delta = 120 * int(state.range(0));
    std::clock_t cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        s.canvas->fitToScreen();
        s.canvas->repaint();
        state.ResumeTiming();
        const std::clock_t start = std::clock();
        QWheelEvent event(QPointF(centre), QPointF(s.canvas->mapToGlobal(centre)), QPoint(), QPoint(0, delta),
            Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(s.canvas.get(), &event);
        s.canvas->repaint();
        if (settled)
            s.canvas->finishStep();
        cpu += std::clock() - start;
    }
    state.counters["scale"] = s.canvas->getScaleFactor();
    state.counters["cpu_ms"]
        = benchmark::Counter(1000.0 * double(cpu) / double(CLOCKS_PER_SEC), benchmark::Counter::kAvgIterations);
}

void BM_WheelZoomStep(benchmark::State& state)
{
    wheelZoomStep(state, false);
}
BENCHMARK(BM_WheelZoomStep)->Arg(1)->Arg(-1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_WheelZoomSettled(benchmark::State& state)
{
    wheelZoomStep(state, true);
}
BENCHMARK(BM_WheelZoomSettled)->Arg(1)->Arg(-1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

// The widgets go before the application object.
void releaseCanvasScene()
{
    theScene.reset();
}
