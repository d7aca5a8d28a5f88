// The basic, advanced and colour panels: binding to the preset or the mask, the lights pair
// kept in step, and the white-balance pick and reset.

#include "Editor/AdvancedPanel.h"
#include "Editor/BasicPanel.h"
#include "Editor/ColorPanel.h"
#include "Editor/LCHControl.h"
#include "Editor/ParameterControl.h"
#include "Editor/ParameterControlEx.h"
#include "Editor/ParameterLCHControlEx.h"

#include "Editor/HistoryRecorder.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

// Needed to read the int pointer back from the recorded arguments of parameterChanged.
Q_DECLARE_METATYPE(int*)

namespace {

// Follows one row through three bindings: picture, mask, and picture again. The Shadows values 33,
// -12 and 70 are all different, so the slider shows which preset the row is bound to.
TEST(BasicPanelTest, LightsPairAndMaskBinding)
{
    auto preset = std::make_shared<Preset>("Picture");
    auto mask = std::make_shared<MaskPreset>("Mask", 1, 1);
    mask->initParameters();
    preset->parameters[MaskPreset::Shadows] = 33;
    mask->parameters[MaskPreset::Shadows] = -12;
    // Declared before the panel and so destroyed after it, because the panel holds the history's
    // tools.
    HistoryRecorder history;
    BasicPanel panel;
    panel.setHistoryTools(history.tools());
    panel.setPreset(preset);
    panel.show();

    auto* brightness = panel.findChild<ParameterLCHControlEx*>("brightness");
    auto* contrast = panel.findChild<ParameterLCHControlEx*>("contrast");
    QSignalSpy brightnessToggled(brightness, &ParameterLCHControlEx::lightsToggled);
    QSignalSpy contrastToggled(contrast, &ParameterLCHControlEx::lightsToggled);
    // The click goes to one row and the panel must carry it over to the other. One signal from
    // each shows that the two rows do not keep switching each other.
    contrast->findChild<QPushButton*>("pushButton")->click();
    EXPECT_TRUE(brightness->isLightsChecked());
    EXPECT_TRUE(contrast->isLightsChecked());
    EXPECT_EQ(brightnessToggled.count(), 1);
    EXPECT_EQ(contrastToggled.count(), 1);

    auto* shadows = panel.findChild<ParameterControl*>("shadows");
    auto* slider = shadows->findChild<Slider*>("slider");
    EXPECT_EQ(slider->value(), 33);
    // The mask takes precedence over the picture preset for as long as it is set.
    panel.setMaskPreset(mask);
    EXPECT_EQ(slider->value(), -12);
    EXPECT_FALSE(brightness->findChild<LCHControl*>("chart")->isEnabled());

    // A new picture preset while the mask is edited is only kept.
    auto next = std::make_shared<Preset>("Next");
    next->parameters[MaskPreset::Shadows] = 70;
    panel.setPreset(next);
    EXPECT_EQ(slider->value(), -12);
    // The edit has to land in the mask. The kept picture preset still has its 70 afterwards.
    slider->setValue(5);
    EXPECT_EQ(mask->parameters[MaskPreset::Shadows], 5);
    EXPECT_EQ(next->parameters[MaskPreset::Shadows], 70);
    // Without a mask the panel returns to the preset given last, so the slider shows 70 from next
    // and not the 33 of the first one.
    panel.setMaskPreset(nullptr);
    EXPECT_EQ(slider->value(), 70);
    EXPECT_TRUE(brightness->findChild<LCHControl*>("chart")->isEnabled());
    EXPECT_TRUE(brightness->isLightsChecked()); // the lights mode survives the rebinding
}

// A row in the middle is switched, which shows that the change spreads in both directions and not
// just from the first row.
TEST(AdvancedPanelTest, AllFourRowsSwitchTogether)
{
    auto preset = std::make_shared<Preset>("Picture");
    AdvancedPanel panel;
    panel.setPreset(preset);
    auto rows = panel.findChildren<ParameterLCHControlEx*>();
    ASSERT_EQ(rows.size(), 4);
    rows[2]->setLightsChecked(true);
    for (auto* row : rows)
        EXPECT_TRUE(row->isLightsChecked());
    EXPECT_EQ(panel.findChild<ParameterLCHControlEx*>("details")->label(), "Details");
}

// The four white-balance values are all different and not 0, so a test can tell which pair was
// written. The panel is declared last and destroyed first, before the history and the preset it
// uses.
class ColorPanelTest : public ::testing::Test {
protected:
    ColorPanelTest()
    {
        // Must run before a test puts a spy on a signal with an int pointer.
        qRegisterMetaType<int*>();
        preset->parameters[MaskPreset::Temperature] = 40;
        preset->parameters[MaskPreset::Tint] = -20;
        preset->parameters[MaskPreset::TemperatureLights] = 15;
        preset->parameters[MaskPreset::TintLights] = 25;
        panel.setHistoryTools(history.tools());
        panel.setPreset(preset);
        panel.show();
    }
    int value(int parameter) const { return preset->parameters[parameter]; }

    PresetPtr preset = std::make_shared<Preset>("Picture");
    HistoryRecorder history;
    ColorPanel panel;
};

// A black or an exactly grey spot has no colour cast to remove: the pair becomes 0.
TEST_F(ColorPanelTest, PickOnBlackOrGreyGivesNeutralValues)
{
    ColorTools const tools = panel.tools();
    for (ColorRGB<float, false> colour :
        { ColorRGB<float, false> { 0, 0, 0 }, ColorRGB<float, false> { 0.4f, 0.4f, 0.4f } }) {
        // Set back on both passes. The first colour leaves 0 in both values, and without new ones
        // the second pass would prove nothing.
        preset->parameters[MaskPreset::Temperature] = 40;
        preset->parameters[MaskPreset::Tint] = -20;
        history.items.clear();
        tools.setWhiteBalance(colour, 0, 0, 0, 0);
        EXPECT_EQ(value(MaskPreset::Temperature), 0);
        EXPECT_EQ(value(MaskPreset::Tint), 0);
        EXPECT_EQ(value(MaskPreset::TemperatureLights), 15);
        EXPECT_EQ(value(MaskPreset::TintLights), 25);
        // Two values change in one step, so there is one item, and its source is null because it
        // does not belong to a single parameter.
        ASSERT_EQ(history.items.size(), 1u);
        EXPECT_EQ(history.items[0].text, "White Balance: set");
        EXPECT_EQ(history.items[0].source, nullptr);
        EXPECT_TRUE(history.items[0].endOfEdit);
    }
    // Reads the slider as well, since the pick writes the preset without a movement of the row.
    auto* temperature = panel.findChild<ParameterControlEx*>("temperature");
    EXPECT_EQ(temperature->findChild<Slider*>("slider")->value(), 0);
}

// The lights mode is switched on at the tint row, yet the temperature of the lights pair must move
// too: the mode holds for the panel, not for one row.
TEST_F(ColorPanelTest, PickOnAColourCastMovesTheLightsPairInLightsMode)
{
    panel.findChild<ParameterControlEx*>("tint")->setLightsChecked(true);
    // Red above green above blue is a clear cast, unlike the grey of the test before. The exact
    // result is left open; the normal pair must stay at 40 and -20.
    panel.tools().setWhiteBalance(ColorRGB<float, false> { 0.6f, 0.5f, 0.3f }, 0, 0, 0, 0);
    EXPECT_EQ(value(MaskPreset::Temperature), 40);
    EXPECT_EQ(value(MaskPreset::Tint), -20);
    EXPECT_NE(value(MaskPreset::TemperatureLights), 0);
    EXPECT_EQ(history.last(), "Lights White Balance: set");
}

// The button and the pick are checked for the place they write to: first the picture preset, then
// the mask.
TEST_F(ColorPanelTest, ResetAndMaskTarget)
{
    QSignalSpy changed(&panel, &ColorPanel::parameterChanged);
    panel.findChild<QToolButton*>("resetWBButton")->click();
    EXPECT_EQ(value(MaskPreset::Temperature), 0);
    EXPECT_EQ(value(MaskPreset::Tint), 0);
    EXPECT_EQ(value(MaskPreset::TintLights), 25);
    EXPECT_EQ(history.last(), "White Balance: reset");
    // Temperature and tint both change, but listeners are told once, with the address of the
    // temperature.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].value<int*>(), &preset->parameters[MaskPreset::Temperature]);

    auto mask = std::make_shared<MaskPreset>("Mask", 1, 1);
    mask->parameters[MaskPreset::Temperature] = 60;
    preset->parameters[MaskPreset::Temperature] = 30;
    panel.setMaskPreset(mask);
    // The grey spot gives 0, which must replace the mask's 60, while the picture preset keeps its
    // 30.
    panel.tools().setWhiteBalance(ColorRGB<float, false> { 0.2f, 0.2f, 0.2f }, 0, 0, 0, 0);
    EXPECT_EQ(mask->parameters[MaskPreset::Temperature], 0);
    EXPECT_EQ(value(MaskPreset::Temperature), 30);
    EXPECT_FALSE(panel.findChild<ParameterLCHControlEx*>("hue")->findChild<LCHControl*>("chart")->isEnabled());
}

// The tools are the way other parts of the editor reach the pipette, so its state is read and
// changed through them here, not through the button.
TEST_F(ColorPanelTest, PipetteBundleAndListeners)
{
    ColorTools const tools = panel.tools();
    int calls = 0;
    tools.addToolsChangedListener([&] { ++calls; });
    auto* pipette = panel.findChild<QToolButton*>("pipetteButton");
    EXPECT_TRUE(pipette->toolTip().endsWith(" [W]"));
    EXPECT_EQ(pipette->shortcut(), QKeySequence("W"));
    pipette->click();
    EXPECT_TRUE(tools.pipetteChecked());
    tools.uncheckPipette();
    EXPECT_FALSE(tools.pipetteChecked());
    // One call for checking the button by the click and one for unchecking it through the tools.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(panel.findChild<ParameterLCHControlEx*>("hue")->findChild<Slider*>("slider")->maximum(), 180);
}

} // namespace
