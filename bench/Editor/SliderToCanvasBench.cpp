// From a slider value change to the repainted canvas and histograms, the way the window goes:
// a row of the basic panel moves, the editing session hands the edited preset to the canvas
// showing a 24 MPix picture fitted in a 1920 x 1080 view and refreshes the histogram panel and
// the curves panel from the 512-pixel preview; pending events are then handled. With all
// cores; the neutral preset.
#include "CanvasRepaint.h"
#include "Editor/AdvancedPanel.h"
#include "Editor/BasicPanel.h"
#include "Editor/ColorPanel.h"
#include "Editor/CurvesPanel.h"
#include "Editor/EditingSession.h"
#include "Editor/HistogramPanel.h"
#include "Editor/ImageArea.h"
#include "Editor/ParameterControl.h"
#include "Editor/Slider.h"
#include "HDR-Engine/HDRImage.h"
#include "HDR-Engine/Parameters.h"
#include "Presets/Preset.h"
#include "tests/common/QuietHistory.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

struct SliderScene : CanvasScene {
    BasicPanel basic;
    AdvancedPanel advanced;
    ColorPanel color;
    CurvesPanel curves;
    HistogramPanel histogram;
    EditingSession session;
    Slider* slider = nullptr;

    SliderScene()
    {
        session.setCanvas(canvas.get());
        for (ParameterPanel* panel : std::initializer_list<ParameterPanel*> { &basic, &advanced, &color, &curves })
            session.addPanel(panel);
        session.setHistogramPanel(&histogram);
        session.setHistoryTools(quietHistory());
        session.setProjectPreset(std::make_shared<Preset>());

        // The picture opened as the window opens it: its preview is the session's.
        Parameters const parameters = *session.preset();
        full->setParameters(parameters);
        preview = EditingSession::previewOf(*full);
        canvas->setImage(full, preview);
        session.setPreview(preview);
        session.updateHistogram(parameters);
        canvas->fitToScreen();

        // The histogram panel and the basic panel are on screen; the curves panel shares
        // its place with the basic panel.
        histogram.resize(benchSize(300, 100), benchSize(160, 60));
        histogram.show();
        basic.show();
        QApplication::processEvents();

        if (auto* row = basic.findChild<ParameterControl*>("midtones"))
            slider = row->findChild<Slider*>("slider");
    }
};

std::unique_ptr<SliderScene> theScene;

void BM_SliderToCanvas(benchmark::State& state)
{
    if (!theScene)
        theScene = std::make_unique<SliderScene>();
    SliderScene& s = *theScene;
    if (!s.slider) {
        state.SkipWithError("the basic panel has no midtones slider");
        return;
    }
    int value = 0;
    for (auto _ : state) {
        value = value == 10 ? 11 : 10;
        s.slider->setValue(value);
        QApplication::processEvents();
    }
    state.counters["scale"] = s.canvas->getScaleFactor();
    state.counters["midtones"] = s.session.preset()->parameters[MaskPreset::Midtones];
}
BENCHMARK(BM_SliderToCanvas)->UseRealTime()->Unit(benchmark::kMillisecond);

// The histograms' part of a change alone: the preview rendered with the new parameters,
// counted and shown by the histogram panels.
void BM_SliderHistograms(benchmark::State& state)
{
    if (!theScene)
        theScene = std::make_unique<SliderScene>();
    SliderScene& s = *theScene;
    Parameters parameters = *s.session.preset();
    float value = 0.1f;
    for (auto _ : state) {
        value = value == 0.1f ? 0.11f : 0.1f;
        parameters.base.values[MaskParameters::Midtones] = value;
        s.session.updateHistogram(parameters);
    }
}
BENCHMARK(BM_SliderHistograms)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

void releaseSliderScene()
{
    theScene.reset();
}
