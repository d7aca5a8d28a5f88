// A turn as the photographer sees it: a 24 MPix (6000 x 4000) JPEG written by the benchmark is
// dropped on the main window and opened as the window opens it (the load options accepted as
// they are proposed). Each iteration opens it afresh, then clicks the toolbar's Rotate right
// button (press and release on the button) and waits until the window has settled on the turned
// picture: the command has returned, the event loop has nothing left to do, and the canvas has
// painted the turned picture. Then the same for Flip horizontal. The time runs from the press
// of the button to that moment. Reported beside BM_TurnInWindowNormalize, one pass of the
// stream's normalisation over a 24 MPix document (BM_Normalize of the engine's benchmarks), in
// the same run: "rotate s" and "flip s" are the mean times, "rotate passes" and "flip passes"
// the same in normalisation passes, "rotate job s" and "flip job s" the part the command's
// job took on the job thread (the turn and the preview). Wall-clock.
#include "common/BenchSize.h"
#include "common/StreamScene.h"
#include "tests/common/FileDrop.h"

#include "App/MainWindow.h"
#include "Core/Parallel.h"
#include "Editor/ImageArea.h"
#include "HDR-Engine/HDRImage.h"
#include "Widgets/ProgressDialog.h"
#include "ui_MainWindow.h"

#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QImageWriter>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>

namespace {

int pictureWidth()
{
    return benchSize(6000, 256);
}

int pictureHeight()
{
    return benchSize(4000, 200);
}

// A photograph-like JPEG: smooth light and colour with a fine deterministic grain.
bool writeJpeg(QString const& path, int w, int h)
{
    QImage image(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y) {
        uchar* row = image.scanLine(y);
        const float v = float(y) / float(h);
        for (int x = 0; x < w; ++x) {
            const float u = float(x) / float(w);
            uint32_t n = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u;
            n = (n ^ (n >> 13)) * 1274126177u;
            const int grain = int(n >> 28) - 8;
            const float light = 120.0f + 90.0f * std::sin(3.0f * u + 2.0f * v) * std::cos(4.0f * v);
            row[3 * x] = uchar(std::clamp(int(light + 30.0f * std::sin(5.0f * v)) + grain, 0, 255));
            row[3 * x + 1] = uchar(std::clamp(int(light) + grain, 0, 255));
            row[3 * x + 2] = uchar(std::clamp(int(light + 40.0f * std::cos(6.0f * u)) - grain, 0, 255));
        }
    }
    QImageWriter writer(path, "jpeg");
    writer.setQuality(92);
    return writer.write(image);
}

void sendMouse(QWidget* target, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    const QPoint at = target->rect().center();
    QMouseEvent event(type, at, target->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// Runs the event loop until it is about to wait for new events: nothing posted is left.
void settle()
{
    bool idle = false;
    QTimer tick;
    tick.start(2);
    const auto connection = QObject::connect(
        QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, [&idle] { idle = true; });
    while (!idle)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QObject::disconnect(connection);
}

struct WindowTurnScene {
    QTemporaryDir dir;
    QString jpeg;
    std::unique_ptr<MainWindow> window;
    double normalizeSeconds = 0.0;

    WindowTurnScene()
    {
        jpeg = dir.path() + "/picture.jpg";
        if (!writeJpeg(jpeg, pictureWidth(), pictureHeight()))
            jpeg.clear();
        window = std::make_unique<MainWindow>(nullptr);
        window->showWork = { [] {}, [] {} };
        window->resize(1600, 1000);
        window->show();
        QApplication::processEvents();
    }

    // Drops the JPEG on the canvas and accepts the load options; true once the picture is shown.
    bool open()
    {
        window->closeImage();
        window->setModified(false, false);
        QTimer answer;
        answer.setInterval(1);
        QObject::connect(&answer, &QTimer::timeout, [&answer] {
            QWidget* modal = QApplication::activeModalWidget();
            auto* ok = modal ? modal->findChild<QAbstractButton*>("okButton") : nullptr;
            if (!ok)
                return;
            answer.stop();
            ok->click();
        });
        answer.start();
        ProgressDialog* progress = window->findChild<ProgressDialog*>();
        QTimer tick;
        tick.start(2);
        if (!FileDrop::drop(window->form()->imageArea, { jpeg }, QPoint(10, 10)))
            return false;
        QElapsedTimer clock;
        clock.start();
        while (!(window->document() && !(progress && progress->isVisible())) && clock.elapsed() < 600000)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        settle();
        return window->document() && window->document()->width() == pictureWidth();
    }
};

std::unique_ptr<WindowTurnScene> theScene;

WindowTurnScene& scene()
{
    if (!theScene)
        theScene = std::make_unique<WindowTurnScene>();
    return *theScene;
}

// One pass of the stream's normalisation over a 24 MPix document, as BM_Normalize.
void BM_TurnInWindowNormalize(benchmark::State& state)
{
    WindowTurnScene& s = scene();
    std::shared_ptr<HDRImage> document = streamImage(pictureWidth(), pictureHeight());
    QElapsedTimer clock;
    double total = 0.0;
    for (auto _ : state) {
        clock.start();
        document->normalizeForCompressing();
        total += double(clock.nsecsElapsed()) / 1e9;
    }
    s.normalizeSeconds = total / double(state.iterations());
    state.counters["MPix"] = double(document->width()) * document->height() / 1e6;
    state.counters["cores"] = double(hardwareThreads());
}

struct TurnTiming {
    double seconds = 0.0;
    double job = 0.0;
};

// Clicks the action's toolbar button and waits until the window shows the turned picture.
TurnTiming clickAndSettle(MainWindow& window, QAction* action, bool swaps, benchmark::State& state)
{
    QWidget* button = window.form()->mainToolBar->widgetForAction(action);
    const int w = window.document()->width(), h = window.document()->height();
    const int expectW = swaps ? h : w, expectH = swaps ? w : h;
    QElapsedTimer clock;
    std::atomic<qint64> jobStart { -1 }, jobEnd { -1 };
    window.geometryJobProbe = [&](bool done) { (done ? jobEnd : jobStart) = clock.nsecsElapsed(); };
    clock.start();
    sendMouse(button, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    sendMouse(button, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
    settle();
    TurnTiming t;
    t.seconds = double(clock.nsecsElapsed()) / 1e9;
    t.job = jobStart >= 0 && jobEnd >= 0 ? double(jobEnd - jobStart) / 1e9 : 0.0;
    window.geometryJobProbe = nullptr;
    auto shown = window.form()->imageArea->shown();
    HDRImage const& document = *window.document();
    if (document.width() != expectW || document.height() != expectH || !shown
        || (shown->width() > shown->height()) != (expectW > expectH))
        state.SkipWithError("the canvas does not show the turned picture");
    return t;
}

void BM_TurnInWindow(benchmark::State& state)
{
    WindowTurnScene& s = scene();
    if (s.jpeg.isEmpty()) {
        state.SkipWithError("the JPEG could not be written");
        return;
    }
    Ui::MainWindow* ui = s.window->form();
    TurnTiming rotate, flip;
    int n = 0;
    for (auto _ : state) {
        if (!s.open()) {
            state.SkipWithError("the JPEG did not open");
            return;
        }
        const TurnTiming r = clickAndSettle(*s.window, ui->actionRotateRight, true, state);
        const TurnTiming f = clickAndSettle(*s.window, ui->actionFlipHorizontal, false, state);
        state.SetIterationTime(r.seconds + f.seconds);
        rotate.seconds += r.seconds;
        rotate.job += r.job;
        flip.seconds += f.seconds;
        flip.job += f.job;
        ++n;
    }
    if (n == 0)
        return;
    state.counters["rotate s"] = rotate.seconds / n;
    state.counters["flip s"] = flip.seconds / n;
    state.counters["rotate job s"] = rotate.job / n;
    state.counters["flip job s"] = flip.job / n;
    if (s.normalizeSeconds > 0.0) {
        state.counters["rotate passes"] = rotate.seconds / n / s.normalizeSeconds;
        state.counters["flip passes"] = flip.seconds / n / s.normalizeSeconds;
    }
    state.counters["cores"] = double(hardwareThreads());
}

BENCHMARK(BM_TurnInWindowNormalize)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_TurnInWindow)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

} // namespace

void releaseTurnInWindowScene()
{
    theScene.reset();
}
