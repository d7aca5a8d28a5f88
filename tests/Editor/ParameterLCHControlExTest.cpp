// The row with a chart: which list the chart edits in each mode, and reset and clear of the list.

#include "Editor/ParameterLCHControlEx.h"
#include "Editor/LCHControl.h"

#include "Editor/ChartImages.h"
#include "Editor/HistoryRecorder.h"
#include "Presets/Preset.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

// Lets the spies hand back the list pointer carried by pointsChanged. It stands at global scope
// because it specialises a Qt template.
Q_DECLARE_METATYPE(std::vector<PointLCH>*)

namespace {

// Declaration order matters: control comes after preset and history, so it is destroyed first and
// its pointers into them stay valid for its whole life.
class ParameterLCHControlExTest : public ::testing::Test {
protected:
    ParameterLCHControlExTest()
    {
        qRegisterMetaType<std::vector<PointLCH>*>();
        control.resize(333, 121);
        control.setLabel("Brightness");
        control.setLabelLights("Lights Brightness");
        control.setImageCreator(brightnessImage, Qt::white, Qt::white);
        control.setLuminanceImageCreator(luminanceBrightnessImage, Qt::yellow, Qt::yellow);
        control.setHistoryTools(history.tools());
        bind();
        control.show();
        // The chart is a child owned by the control, so this pointer is not deleted here and ends
        // with the control.
        chart = control.findChild<LCHControl*>("chart");
    }
    // Also called from a test that writes the lists directly, so that the row and the chart take
    // over the new content.
    void bind()
    {
        int* v = preset.parameters;
        int* b = preset.baseParameters;
        auto* p = preset.points;
        auto* bp = preset.basePoints;
        // Two value and base pairs come first, then three list and base pairs: plain, lights,
        // luminance. Neighbouring arguments have the same type, so the order must be kept by hand.
        control.setParameters(&v[MaskPreset::Brightness], &b[MaskPreset::Brightness], &v[MaskPreset::BrightnessLights],
            &b[MaskPreset::BrightnessLights], &p[Preset::BrightnessPoints], &bp[Preset::BrightnessPoints],
            &p[Preset::BrightnessLightsPoints], &bp[Preset::BrightnessLightsPoints],
            &p[Preset::BrightnessLuminancePoints], &bp[Preset::BrightnessLuminancePoints]);
    }
    // A click in the middle of the chart adds a point to the list it edits.
    void addPoint(int x)
    {
        // Sent directly to the chart at a fixed height. The x position separates the points, and
        // press and release at one place make it a click and not a drag.
        QPoint const pos(x, 30);
        QMouseEvent press(
            QEvent::MouseButtonPress, pos, chart->mapToGlobal(pos), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(chart, &press);
        QMouseEvent release(
            QEvent::MouseButtonRelease, pos, chart->mapToGlobal(pos), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(chart, &release);
    }
    // Relies on the three brightness lists being neighbours in the preset: kind 0 is the plain
    // list, 1 the lights list and 2 the luminance list.
    std::vector<PointLCH>& list(int kind) { return preset.points[Preset::BrightnessPoints + kind]; }

    Preset preset { "Test" };
    HistoryRecorder history;
    ParameterLCHControlEx control;
    LCHControl* chart = nullptr;
};

TEST_F(ParameterLCHControlExTest, ChartFollowsTheLuminanceAndLightsButtons)
{
    EXPECT_EQ(chart->label(), "Brightness (chroma)");
    addPoint(100);
    EXPECT_EQ(list(0).size(), 1u);

    control.setLuminanceChecked(true);
    EXPECT_EQ(chart->label(), "Brightness (luma)");
    addPoint(100);
    EXPECT_EQ(list(2).size(), 1u);
    // New points get a radius that depends on the mode: 1.0 in the luminance list here, 0.3 in the
    // lights list below.
    EXPECT_FLOAT_EQ(list(2)[0].radius, 1.0f);

    // The lights page leaves luminance mode and edits the lights list.
    QSignalSpy luminance(&control, &ParameterLCHControlEx::luminanceToggled);
    control.setLightsChecked(true);
    EXPECT_FALSE(control.isLuminanceChecked());
    EXPECT_EQ(luminance.count(), 1);
    EXPECT_EQ(chart->label(), "Brightness (l.chroma)");
    addPoint(60);
    EXPECT_EQ(list(1).size(), 1u);
    EXPECT_FLOAT_EQ(list(1)[0].radius, 0.3f);

    // Going back ends in chroma mode and not in luminance mode, because entering the lights page
    // had switched luminance off.
    control.setLightsChecked(false);
    EXPECT_EQ(chart->label(), "Brightness (chroma)");
}

// The list takes part in both gestures next to the value. The base has one point and the list two
// others, so a restore is visible in size and content.
TEST_F(ParameterLCHControlExTest, RightClickRestoresTheListAndDoubleClickClearsIt)
{
    preset.basePoints[Preset::BrightnessPoints] = { PointLCH(0.2, 0.5, 0.3f) };
    list(0) = { PointLCH(0.6, -0.5, 0.3f), PointLCH(0.8, 0.1, 0.3f) };
    // The lists were filled behind the control's back, so they are bound again before the clicks.
    bind();
    QSignalSpy points(&control, &ParameterLCHControlEx::pointsChanged);
    auto* label = control.findChild<QLabel*>("label");

    QTest::mousePress(label, Qt::RightButton);
    EXPECT_EQ(list(0), preset.basePoints[Preset::BrightnessPoints]);
    ASSERT_EQ(points.count(), 1);
    // The signal carries the address of the edited list itself, not of the base or of a copy.
    EXPECT_EQ(points[0][0].value<std::vector<PointLCH>*>(), &list(0));

    // Value and list at their base: nothing to announce.
    QTest::mousePress(label, Qt::RightButton);
    EXPECT_EQ(points.count(), 1);

    QTest::mouseDClick(label, Qt::LeftButton);
    EXPECT_TRUE(list(0).empty());
    EXPECT_EQ(points.count(), 2);
    QTest::mouseDClick(label, Qt::LeftButton); // already empty: nothing
    EXPECT_EQ(points.count(), 2);
}

TEST_F(ParameterLCHControlExTest, MaskBindingShowsAnEmptyList)
{
    MaskPreset mask("Mask", 1, 1);
    // The form with four pointers passes no lists, as a mask has none to edit here.
    control.setParameters(&mask.parameters[MaskPreset::Brightness], &mask.baseParameters[MaskPreset::Brightness],
        &mask.parameters[MaskPreset::BrightnessLights], &mask.baseParameters[MaskPreset::BrightnessLights]);
    control.setLCHControlEnabled(false);
    EXPECT_FALSE(chart->isEnabled());
    // Qt does not hand mouse presses to a disabled widget, so this click must add nothing. The
    // three lists of the preset, bound before the mask, are checked to show that none is still
    // being written.
    addPoint(100);
    for (int kind = 0; kind < 3; ++kind)
        EXPECT_TRUE(list(kind).empty());
}

} // namespace
