// The editing session without a window: the parameter panels, the canvas and the histograms
// bound to it; a control's change reaching the canvas's images; hovers and their return;
// the presets, history and masks panels seen through their views.

#include "Editor/EditingSession.h"

#include "Editor/AdvancedPanel.h"
#include "Editor/BasicPanel.h"
#include "Editor/ColorPanel.h"
#include "Editor/CurveControl.h"
#include "Editor/CurvesPanel.h"
#include "Editor/HistogramPanel.h"
#include "Editor/LCHControl.h"
#include "Editor/ParameterControl.h"
#include "Editor/ParameterControlEx.h"
#include "Editor/ParameterLCHControlEx.h"
#include "Editor/Slider.h"
#include "HDR-Engine/Parameters.h"
#include "ImageAreaTestFakes.h"
#include "Presets/Presets.h"
#include "common/NamedChild.h"

#include "Editor/HistoryRecorder.h"
#include "Editor/WidgetMouse.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

namespace {

using namespace CanvasTest;

// The three panels the session reaches through views, as one log of calls.
struct Views : EditingSession::MasksView {
    struct Presets : EditingSession::PresetsView {
        QStringList* log;
        PresetPtr edited;
        void setEditedPreset(PresetPtr const& preset) override { edited = preset; }
        void setPreset(PresetPtr const& preset) override { *log << "presets select " + preset->name; }
        void updateTools() override { *log << "presets tools"; }
    };
    struct History : EditingSession::HistoryView {
        QStringList* log;
        void setPreset(PresetPtr const& preset) override { *log << "history live " + preset->name; }
        void addPreset(PresetPtr const& preset) override { *log << "history add " + preset->name; }
    };

    QStringList log;
    Presets presets;
    History history;

    Views()
    {
        presets.log = &log;
        history.log = &log;
    }
    void setPreset(PresetPtr const&, bool keepMasks, bool rowsOnly) override
    {
        log << QString("masks keep %1 rows %2").arg(keepMasks).arg(rowsOnly);
    }
    int count(QString const& prefix) const
    {
        int n = 0;
        for (QString const& call : log)
            n += call.startsWith(prefix) ? 1 : 0;
        return n;
    }
};

double meanLevel(Histogram const& histogram)
{
    double weighted = 0.0, total = 0.0;
    for (int i = 0; i < 256; ++i) {
        weighted += double(i) * histogram.bins[i].y;
        total += histogram.bins[i].y;
    }
    return total > 0.0 ? weighted / total : 0.0;
}

bool sameParameters(Parameters const& a, Parameters const& b)
{
    return std::memcmp(&a, &b, sizeof(Parameters)) == 0;
}

// The canvas with a generated picture, the four parameter panels, the histogram panel and
// the views, bound to one session as the window binds them.
struct Session {
    FakeColorPanel colour;
    FakeMasksPanel masks;
    Canvas canvas;
    BasicPanel basic;
    AdvancedPanel advanced;
    ColorPanel color;
    CurvesPanel curves;
    HistogramPanel histogram;
    HistoryRecorder history;
    Views views;
    EditingSession session;
    std::shared_ptr<HDRImage> full;
    std::shared_ptr<HDRImage> preview;
    int edits = 0;
    std::vector<PresetPtr> taken;

    explicit Session(bool picture = true)
    {
        canvas.resize(400, 300);
        canvas.show();
        const bool exposed = QTest::qWaitForWindowExposed(&canvas);
        Q_UNUSED(exposed)
        canvas.setColorTools(colour.tools());
        canvas.setMasksTools(masks.tools());
        session.setCanvas(&canvas);
        for (ParameterPanel* panel : std::initializer_list<ParameterPanel*> { &basic, &advanced, &color, &curves })
            session.addPanel(panel);
        session.setHistogramPanel(&histogram);
        session.setViews(&views.presets, &views.history, &views);
        session.setHistoryTools(history.tools());
        QObject::connect(&session, &EditingSession::edited, [this] { ++edits; });
        QObject::connect(&session, &EditingSession::presetChanged, [this](PresetPtr p) { taken.push_back(p); });
        session.setProjectPreset(Presets::createDefault());
        if (picture) {
            full = HDRImageTest::syntheticImage(160, 120);
            preview = full->cloneHDR(0.5f, false);
            full->setParameters(*session.preset());
            canvas.setImage(full, preview);
            session.setPreview(preview);
            session.updateHistogram(Parameters(*session.preset()));
        }
        views.log.clear();
    }
    Slider* slider(QWidget& panel, char const* row) const
    {
        auto* control = namedChild<QWidget>(panel, row);
        return control ? namedChild<Slider>(control, "slider") : nullptr;
    }
    // The canvas's three images render with the edited preset.
    bool canvasShowsThePreset() const
    {
        Parameters const expected = *session.preset();
        return sameParameters(full->parameters, expected) && sameParameters(preview->parameters, expected)
            && sameParameters(canvas.shown()->parameters, expected);
    }
};

// A control of each parameter panel changes the preset; the change goes straight to the
// canvas's images and the histograms, and counts as one edit.
TEST(EditingSession, EveryPanelsChangeReachesTheCanvas)
{
    struct Case {
        char const* name;
        std::function<void(Session&)> change;
    } const cases[] = {
        { "basic: brightness", [](Session& s) { s.slider(s.basic, "brightness")->setValue(60); } },
        { "advanced: details", [](Session& s) { s.slider(s.advanced, "details")->setValue(70); } },
        { "colour: temperature", [](Session& s) { s.slider(s.color, "temperature")->setValue(40); } },
        { "curves: a point on the RGB curve",
            [](Session& s) {
                auto* curve = s.curves.findChild<CurveControl*>("curveY");
                s.curves.resize(300, 300);
                s.curves.show();
                WidgetMouse(*curve).click(QPoint(curve->width() / 2, curve->height() / 4));
            } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        double const before = meanLevel(s.preview->histogram());
        Parameters const old = s.full->parameters;
        c.change(s);
        EXPECT_FALSE(sameParameters(s.full->parameters, old));
        EXPECT_TRUE(s.canvasShowsThePreset());
        EXPECT_NE(meanLevel(s.preview->histogram()), before);
        EXPECT_EQ(s.edits, 1);
        EXPECT_EQ(s.views.log, QStringList { "presets tools" });
    }
}

// Moving Brightness renders the canvas brighter and fills the histogram panel.
TEST(EditingSession, BrightnessBrightensTheCanvasAndItsHistograms)
{
    Session s;
    s.histogram.resize(300, 200);
    s.histogram.show();
    QImage const histogramBefore = s.histogram.grab().toImage();
    double const before = meanLevel(s.preview->histogram());
    Slider* slider = s.slider(s.basic, "brightness");
    ASSERT_NE(slider, nullptr);
    QColor const pixelBefore = QColor(s.full->rgbPoint(80, 60, nullptr));
    slider->setValue(slider->value() + 60);
    EXPECT_GT(QColor(s.full->rgbPoint(80, 60, nullptr)).lightness(), pixelBefore.lightness());
    EXPECT_GT(meanLevel(s.preview->histogram()), before + 5.0);
    EXPECT_NE(s.histogram.grab().toImage(), histogramBefore);
}

// Without a picture a change still counts as an edit; there is nothing to render.
TEST(EditingSession, WithoutAPictureAChangeStillCountsAsAnEdit)
{
    Session s(false);
    s.slider(s.basic, "brightness")->setValue(30);
    EXPECT_EQ(s.session.preset()->parameters[MaskPreset::Brightness], 30);
    EXPECT_EQ(s.edits, 1);
    EXPECT_FALSE(s.session.preview());
    EXPECT_FALSE(s.canvas.document());
}

// A thumbnail refresh of a mask recomputes the histograms but is no edit; a mask edit is one.
TEST(EditingSession, ThumbnailRefreshAndMaskEdits)
{
    Session s;
    double const before = meanLevel(s.preview->histogram());
    s.session.preset()->parameters[MaskPreset::Brightness] += 80;
    emit s.canvas.thumbnailChanged();
    EXPECT_GT(meanLevel(s.preview->histogram()), before + 5.0);
    EXPECT_EQ(s.edits, 0);
    emit s.canvas.maskChanged();
    EXPECT_EQ(s.edits, 1);
}

struct HoverCase {
    char const* name;
    // h: hover a catalogue preset, s: choose it, l: leave; H, S, L the same on the history.
    std::vector<std::pair<char, char const*>> steps;
    char const* edited;
    int historyRows;
    int edits;
};

PresetPtr catalogue(QString const& name)
{
    for (PresetPtr preset :
        { Presets::createNight(), Presets::createInterior(), Presets::createLandscape(), Presets::createNatural() })
        if (preset->name == name)
            return preset;
    return PresetPtr();
}

// Hovering shows a preset without recording it; leaving returns to the preset edited before
// the first hover, or to the one chosen meanwhile; the preset edited is always a copy.
TEST(EditingSession, HoverPreviewsAndLeavingReturns)
{
    HoverCase const cases[] = {
        { "three hovers then leave", { { 'h', "Night" }, { 'h', "Interior" }, { 'h', "Landscape" }, { 'l', "" } },
            "Default", 0, 0 },
        { "hover shows the preset", { { 'h', "Night" } }, "Night", 0, 0 },
        { "choice during a hover", { { 'h', "Night" }, { 's', "Interior" }, { 'h', "Natural" }, { 'l', "" } },
            "Interior", 1, 1 },
        { "choice without hover", { { 's', "Natural" } }, "Natural", 1, 1 },
        { "leave without hover", { { 'l', "" } }, "Default", 0, 0 },
        { "history hover then leave", { { 'H', "Night" }, { 'L', "" } }, "Default", 0, 0 },
        { "history hover", { { 'H', "Landscape" } }, "Landscape", 0, 0 },
        { "history choice during a hover", { { 'H', "Night" }, { 'S', "Natural" }, { 'L', "" } }, "Natural", 1, 1 },
    };
    for (HoverCase const& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        std::vector<PresetPtr> given;
        for (auto const& [kind, name] : c.steps) {
            PresetPtr const preset = catalogue(name);
            given.push_back(preset);
            switch (kind) {
            case 'h':
            case 'l':
                s.session.presetFocused(preset);
                break;
            case 's':
                s.session.predefinedPresetSelected(preset);
                break;
            case 'H':
            case 'L':
                s.session.historyPresetFocused(preset, 0);
                break;
            case 'S':
                s.session.historyPresetSelected(preset, 0);
                break;
            }
        }
        EXPECT_EQ(s.session.preset()->name, c.edited);
        EXPECT_EQ(s.views.count("history add"), c.historyRows);
        EXPECT_EQ(s.edits, c.edits);
        ASSERT_FALSE(s.taken.empty());
        EXPECT_EQ(s.taken.back(), s.session.preset());
        EXPECT_EQ(s.views.presets.edited, s.session.preset());
        EXPECT_TRUE(s.canvasShowsThePreset());
        for (PresetPtr const& preset : given)
            EXPECT_NE(s.session.preset(), preset);
    }
}

// The flags of setPreset decide how the masks, presets and history panels take part.
TEST(EditingSession, SetPresetSteersTheViews)
{
    struct Case {
        char const* name;
        bool toHistory, keepMasks, fromHistory;
        int maskIndex;
        QStringList calls;
    } const cases[] = {
        { "hover", false, false, false, 0, { "masks keep 1 rows 0" } },
        { "catalogue choice", true, true, false, 0, { "masks keep 1 rows 0", "history add Night" } },
        { "history step", true, false, true, 0,
            { "masks keep 0 rows 1", "presets select Night", "history add Night" } },
        { "history step of a mask", true, false, true, 2, { "masks keep 0 rows 1", "history add Night" } },
        { "history hover", false, false, true, 0, { "masks keep 1 rows 1", "presets select Night" } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        PresetPtr night = Presets::createNight();
        auto mask = std::make_shared<MaskPreset>("Sky", 1, 2);
        mask->initParameters();
        mask->parameters[MaskPreset::Shadows] = -40;
        night->masks.push_back(mask);
        s.session.setPreset(night, c.toHistory, c.keepMasks, c.fromHistory, c.maskIndex);
        EXPECT_EQ(s.views.log, c.calls);
        // A mask's history step binds the controls to that mask of the new copy.
        int const shown = s.slider(s.basic, "shadows")->value();
        EXPECT_EQ(shown, c.maskIndex ? -40 : night->parameters[MaskPreset::Shadows]);
        EXPECT_TRUE(s.canvasShowsThePreset());
    }
}

// A project's preset rebuilds every panel, and a hover still open has nothing to return to.
TEST(EditingSession, ProjectPresetRebuildsEveryPanel)
{
    Session s;
    s.session.presetFocused(Presets::createNight());
    PresetPtr project = Presets::createLandscape();
    project->parameters[MaskPreset::Shadows] = 33;
    project->parameters[MaskPreset::Details] = 21;
    project->parameters[MaskPreset::Temperature] = -17;
    s.views.log.clear();
    s.session.setProjectPreset(project);
    EXPECT_EQ(
        s.views.log, (QStringList { "masks keep 0 rows 0", "presets select Landscape", "history live Landscape" }));
    EXPECT_EQ(s.slider(s.basic, "shadows")->value(), 33);
    EXPECT_EQ(s.slider(s.advanced, "details")->value(), 21);
    EXPECT_EQ(s.slider(s.color, "temperature")->value(), -17);
    EXPECT_TRUE(s.canvasShowsThePreset());
    s.session.presetFocused(PresetPtr());
    EXPECT_EQ(s.session.preset()->name, "Landscape");
    EXPECT_EQ(s.session.preset()->parameters[MaskPreset::Shadows], 33);
}

// The selected mask binds the controls of every panel to its fields; none returns them.
TEST(EditingSession, SelectedMaskBindsEveryPanel)
{
    Session s;
    s.session.preset()->parameters[MaskPreset::Shadows] = 25;
    s.session.preset()->parameters[MaskPreset::Temperature] = 12;
    s.session.setProjectPreset(s.session.preset());
    auto mask = std::make_shared<MaskPreset>("Sky", 1, 1);
    mask->initParameters();
    mask->parameters[MaskPreset::Shadows] = -55;
    mask->parameters[MaskPreset::Temperature] = 44;
    s.session.maskPresetSelected(mask);
    EXPECT_EQ(s.slider(s.basic, "shadows")->value(), -55);
    EXPECT_EQ(s.slider(s.color, "temperature")->value(), 44);
    s.slider(s.basic, "shadows")->setValue(-50);
    EXPECT_EQ(mask->parameters[MaskPreset::Shadows], -50);
    s.session.maskPresetSelected(MaskPresetPtr());
    EXPECT_EQ(s.slider(s.basic, "shadows")->value(), 25);
    EXPECT_EQ(s.slider(s.color, "temperature")->value(), 12);
}

// The canvas's before view shows neutral histograms; releasing it restores them.
TEST(EditingSession, NeutralViewShowsNeutralHistograms)
{
    Session s;
    s.slider(s.basic, "brightness")->setValue(100);
    double const edited = meanLevel(s.preview->histogram());
    s.canvas.setNeutralParameters(true);
    EXPECT_LT(meanLevel(s.preview->histogram()), edited - 5.0);
    s.canvas.setNeutralParameters(false);
    EXPECT_NEAR(meanLevel(s.preview->histogram()), edited, 0.5);
}

// The colour under the canvas pointer is marked on every hue and luminance chart of the
// panels while the picture's own adjustments are edited, and goes when the pointer leaves.
TEST(EditingSession, PointerColourReachesEveryChart)
{
    Session s;
    QList<LCHControl*> charts;
    for (QWidget* panel : std::initializer_list<QWidget*> { &s.basic, &s.advanced, &s.color })
        charts += panel->findChildren<LCHControl*>();
    ASSERT_GE(charts.size(), 7);
    auto marked = [&charts] {
        int n = 0;
        for (LCHControl* chart : charts)
            n += chart->selectedColorVisible() ? 1 : 0;
        return n;
    };
    move(&s.canvas, s.canvas.at(80, 60), Qt::NoButton);
    EXPECT_EQ(marked(), charts.size());
    ColorRGB<float, false> const colour = s.full->color(80, 60);
    float const luminance = std::clamp(0.299f * colour.r + 0.587f * colour.g + 0.114f * colour.b, 0.0f, 1.0f);
    EXPECT_NEAR(charts.front()->selectedLuminance(), luminance, 0.02f);
    move(&s.canvas, QPoint(2, 2), Qt::NoButton);
    EXPECT_EQ(marked(), 0);
}

} // namespace
