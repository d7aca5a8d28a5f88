// From a slider value change to the repainted canvas: a parameter row bound to the preset
// being edited takes a new value, the preset becomes the rendering record (as the editing
// session does on every change) and the canvas showing a 24 MPix picture fitted in a
// 1920 x 1080 view paints again at once. With all cores; the neutral preset.
#include "CanvasRepaint.h"
#include "Editor/ImageArea.h"
#include "Editor/ParameterControl.h"
#include "Editor/Slider.h"
#include "Presets/Preset.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

struct SliderScene : CanvasScene {
    Preset preset;
    std::unique_ptr<ParameterControl> row;
    Slider* slider = nullptr;

    SliderScene()
    {
        canvas->fitToScreen();
        canvas->setParameters(Parameters(preset), false, false);
        canvas->repaint();

        row = std::make_unique<ParameterControl>();
        HistoryTools history;
        history.addItem = [](QString const&, void*, bool, bool) {};
        history.addMaskItem = [](int, QString const&, void*, bool, bool) {};
        history.endUpdate = [] {};
        history.undo = [] {};
        history.redo = [] {};
        row->setHistoryTools(history);
        row->setLabel("Brightness");
        row->setRange(-100, 100);
        row->setParameters(&preset.parameters[MaskPreset::Brightness], &preset.baseParameters[MaskPreset::Brightness]);
        QObject::connect(row.get(), &ParameterControl::parameterChanged, canvas.get(), [this](int*) {
            canvas->setParameters(Parameters(preset), false, false);
            canvas->repaint();
        });
        slider = row->findChild<Slider*>();
    }
};

std::unique_ptr<SliderScene> theScene;

void BM_SliderToCanvas(benchmark::State& state)
{
    if (!theScene)
        theScene = std::make_unique<SliderScene>();
    SliderScene& s = *theScene;
    if (!s.slider) {
        state.SkipWithError("the parameter row has no slider");
        return;
    }
    int value = 0;
    for (auto _ : state) {
        value = value == 10 ? 11 : 10;
        s.slider->setValue(value);
    }
    state.counters["scale"] = s.canvas->getScaleFactor();
    state.counters["brightness"] = s.preset.parameters[MaskPreset::Brightness];
}
BENCHMARK(BM_SliderToCanvas)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

void releaseSliderScene()
{
    theScene.reset();
}
