// Parameter rows: writing through the pointer, one history item per drag, typed digits, undo
// keys, right-click reset to the base, double click to 0, the lights pair and clamping.

#include "Editor/ParameterControl.h"
#include "Editor/ParameterControlEx.h"

#include "Editor/HistoryRecorder.h"
#include "Editor/WidgetMouse.h"
#include "Presets/Preset.h"
#include "Widgets/SpinBox.h"
#include "Widgets/Style.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

// QSignalSpy keeps signal arguments as QVariant, and value<int*>() compiles only for a declared
// metatype. The macro specialises a Qt template, so it must stand outside the anonymous namespace.
Q_DECLARE_METATYPE(int*)

namespace {

// The rows hold raw pointers into preset, so the preset must outlive them. Rows that are locals of
// a test body die before the fixture's members do.
class ParameterControlTest : public ::testing::Test {
protected:
    // The sheet is set on the whole application, so TearDown clears it again. Otherwise later
    // tests in the same process would be laid out and painted with it.
    void SetUp() override { qApp->setStyleSheet(defaultStyle()); }
    void TearDown() override { qApp->setStyleSheet(QString()); }

    // Binds the row to the preset's field (its values set beforehand) and to the history; shows it.
    void bind(ParameterControl& control, QString const& label, int field)
    {
        control.setLabel(label);
        // The current value and its base are passed as addresses. An edit of the row is therefore
        // visible in preset.parameters at once, which is what the tests read.
        control.setParameters(&preset.parameters[field], &preset.baseParameters[field]);
        control.setHistoryTools(history.tools());
        control.show();
    }

    Preset preset { "Test" };
    HistoryRecorder history;
};

// button is the one that caused the event, buttons are those still held afterwards: a press passes
// Left and Left, a drag step NoButton and Left, a release Left and NoButton. sendEvent delivers
// synchronously, so the effects can be checked on the next line.
void send(QWidget* widget, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons, QPoint const& pos)
{
    QMouseEvent event(type, pos, widget->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// The slider column whose jump press gives the value (the first one that reaches it).
int columnOf(Slider* slider, int value)
{
    // The search presses on a separate slider, so the row under test keeps its value and records
    // no history. Orientation, range and size are copied because the mapping from column to value
    // depends on them.
    Slider probe;
    probe.setOrientation(Qt::Horizontal);
    probe.setRange(slider->minimum(), slider->maximum());
    probe.resize(slider->size());
    probe.show();
    for (int x = 0; x < probe.width(); ++x) {
        send(&probe, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, QPoint(x, 4));
        send(&probe, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, QPoint(x, 4));
        // Neighbouring columns can differ by more than one value, so the test is for reaching the
        // value, not for equality. The result is -1 when even the last column stays below it.
        if (probe.value() >= value)
            return x;
    }
    return -1;
}

// Moves through the columns one by one: the preset and the signal follow during the drag, while
// the history gets its single item for the whole gesture.
TEST_F(ParameterControlTest, DragGivesManyChangesButOneHistoryItem)
{
    ParameterControl control;
    control.resize(380, 24);
    // Written before bind, because the row takes over the value when the pointers are set.
    preset.parameters[MaskPreset::WhitePoint] = 0;
    bind(control, "White Point", MaskPreset::WhitePoint);
    QSignalSpy changes(&control, &ParameterControl::parameterChanged);

    auto* slider = control.findChild<Slider*>("slider");
    int const from = columnOf(slider, 10);
    int const to = columnOf(slider, 40);
    // The two columns must lie at least four apart, or the drag could not give the more than three
    // changes expected below.
    ASSERT_GT(to, from + 3);
    send(slider, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, QPoint(from, 4));
    for (int x = from; x <= to; ++x)
        send(slider, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, QPoint(x, 4));
    send(slider, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, QPoint(to, 4));

    EXPECT_EQ(preset.parameters[MaskPreset::WhitePoint], 40);
    EXPECT_GT(changes.count(), 3);
    ASSERT_EQ(history.items.size(), 1u);
    EXPECT_EQ(history.items[0].text, "White Point: 40");
    // The source of an item is the address of the edited value, which identifies the parameter
    // independently of its label.
    EXPECT_EQ(history.items[0].source, &preset.parameters[MaskPreset::WhitePoint]);
    EXPECT_TRUE(history.items[0].endOfEdit);
    EXPECT_FALSE(history.items[0].merge);
}

// A dialog that opens while a slider is held takes the release. The drag once stayed open:
// its value and every later change of the row (keys, wheel) went without a history step.
TEST_F(ParameterControlTest, ADialogUnderAHeldSliderEndsTheDrag)
{
    ParameterControl control;
    control.resize(380, 24);
    preset.parameters[MaskPreset::WhitePoint] = 0;
    bind(control, "White Point", MaskPreset::WhitePoint);
    auto* slider = control.findChild<Slider*>("slider");
    int const from = columnOf(slider, 10);
    int const to = columnOf(slider, 40);
    send(slider, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, QPoint(from, 4));
    send(slider, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, QPoint(to, 4));
    // The value has already moved to 40, but while the button is held nothing is recorded.
    EXPECT_TRUE(history.items.empty());

    // No release is sent to the slider in this test, so the item checked next can only come from
    // the row ending the drag by itself.
    dialogUnderAHeldButton();
    ASSERT_EQ(history.items.size(), 1u);
    EXPECT_EQ(history.items[0].text, "White Point: 40");
    EXPECT_TRUE(history.items[0].endOfEdit);

    // If the drag were still open, this change would be taken as part of it and the second item
    // would be missing.
    slider->setValue(45); // as a key or a wheel step sets it
    ASSERT_EQ(history.items.size(), 2u);
    EXPECT_EQ(history.items[1].text, "White Point: 45");
}

TEST_F(ParameterControlTest, TypedDigitsMergeAndUndoKeysReachTheHistory)
{
    ParameterControl control;
    bind(control, "Shadows", MaskPreset::Shadows);
    // Qt gives keyboard focus only to widgets of the active window. Without this call setFocus
    // would not produce the focus changes that the test relies on.
    QApplication::setActiveWindow(&control);
    auto* slider = control.findChild<Slider*>("slider");
    auto* spinBox = control.findChild<SpinBox*>("spinBox");

    // Typing while the slider has the focus goes to the spin box and replaces its value.
    slider->setFocus();
    // The key is sent to the slider and the row passes it on: the old value is replaced by 2. The
    // second key goes straight to the spin box and is appended, giving 25.
    QTest::keyClick(slider, Qt::Key_2);
    QTest::keyClick(spinBox, Qt::Key_5);
    EXPECT_EQ(preset.parameters[MaskPreset::Shadows], 25);
    // Both digits are recorded, with the intermediate value 2 as an item of its own. Neither is
    // marked as the end of an edit, since more digits may follow.
    ASSERT_EQ(history.items.size(), 2u);
    EXPECT_EQ(history.items[0].text, "Shadows: 2");
    EXPECT_EQ(history.items[1].text, "Shadows: 25");
    for (auto const& item : history.items) {
        EXPECT_EQ(item.source, &preset.parameters[MaskPreset::Shadows]);
        EXPECT_FALSE(item.endOfEdit);
        EXPECT_FALSE(item.merge);
    }

    // Ctrl+Z and Ctrl+Shift+Z must arrive at the history tools, not at the text field's own undo.
    // The value staying at 25 shows that the field did not react itself.
    QTest::keyClick(spinBox, Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(spinBox, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(history.undos, 1);
    EXPECT_EQ(history.redos, 1);
    EXPECT_EQ(spinBox->value(), 25);

    // Earlier steps may already have counted, so the difference is checked: taking the focus from
    // the spin box closes the run of typed digits exactly once.
    int const ends = history.endUpdates;
    slider->setFocus();
    EXPECT_EQ(history.endUpdates, ends + 1);
}

// Value 60 and base 15 differ from each other and from 0, so the result tells which of the two
// gestures took effect.
TEST_F(ParameterControlTest, RightClickRestoresTheBaseAndDoubleClickClears)
{
    ParameterControl control;
    preset.parameters[MaskPreset::Blacks] = 60;
    preset.baseParameters[MaskPreset::Blacks] = 15;
    bind(control, "Blacks", MaskPreset::Blacks);
    auto* slider = control.findChild<Slider*>("slider");

    QTest::mouseClick(slider, Qt::RightButton, Qt::NoModifier, QPoint(5, 4));
    EXPECT_EQ(preset.parameters[MaskPreset::Blacks], 15);
    ASSERT_FALSE(history.items.empty());
    EXPECT_EQ(history.last(), "Blacks: 15");
    EXPECT_TRUE(history.items.back().endOfEdit);

    // Emptied so that the checks below see what the double click records and not the item of the
    // right click.
    history.items.clear();
    // Column 300 is far from the position of 0, so a plain jump to the pointer would not end at 0.
    QTest::mouseDClick(slider, Qt::LeftButton, Qt::NoModifier, QPoint(300, 4));
    EXPECT_EQ(preset.parameters[MaskPreset::Blacks], 0);
    ASSERT_FALSE(history.items.empty());
    EXPECT_EQ(history.last(), "Blacks: 0");
    // The item for clearing asks to be merged, unlike the one of a drag.
    EXPECT_TRUE(history.items.back().merge);
}

TEST_F(ParameterControlTest, ValuesFromThePresetAndTheBaseStayInsideTheRange)
{
    ParameterControl control;
    // Both numbers lie above the upper end of 100 and clamp to the same shown value, 500 as the
    // current value and 300 as the base.
    preset.parameters[MaskPreset::Sharpening] = 500;
    preset.baseParameters[MaskPreset::Sharpening] = 300;
    bind(control, "Sharpening", MaskPreset::Sharpening);
    auto* slider = control.findChild<Slider*>("slider");
    EXPECT_EQ(slider->value(), 100);
    EXPECT_EQ(preset.parameters[MaskPreset::Sharpening], 500); // shown clamped, not written
    EXPECT_TRUE(history.items.empty());

    QTest::mouseClick(slider, Qt::RightButton, Qt::NoModifier, QPoint(5, 4));
    // The slider already shows the clamped base, so only the control can write it.
    EXPECT_EQ(preset.parameters[MaskPreset::Sharpening], 100);
    EXPECT_EQ(history.last(), "Sharpening: 100");
}

// Here the control is a member bound in SetUp. Members of a derived class are destroyed before
// those of its base, so the control goes before the preset and the history it points to.
class ParameterControlExTest : public ParameterControlTest {
protected:
    void SetUp() override
    {
        // This override hides the base version, which has to be called explicitly to set the style
        // sheet.
        ParameterControlTest::SetUp();
        control.setLabel("Temperature");
        control.setLabelLights("Lights Temperature");
        int* v = preset.parameters;
        int* b = preset.baseParameters;
        // The order is value, base, lights value, lights base. They are four pointers of one type,
        // so the compiler would not notice a swap.
        control.setParameters(&v[MaskPreset::Temperature], &b[MaskPreset::Temperature],
            &v[MaskPreset::TemperatureLights], &b[MaskPreset::TemperatureLights]);
        control.setHistoryTools(history.tools());
        control.show();
    }
    ParameterControlEx control;
};

TEST_F(ParameterControlExTest, ADialogUnderAHeldSliderEndsTheDrag)
{
    control.resize(380, 48);
    preset.parameters[MaskPreset::Temperature] = -50;
    // SetUp has already bound the row, and a plain int cannot announce that it was changed.
    // Binding again makes the slider take over -50.
    control.setParameters(&preset.parameters[MaskPreset::Temperature], &preset.baseParameters[MaskPreset::Temperature],
        &preset.parameters[MaskPreset::TemperatureLights], &preset.baseParameters[MaskPreset::TemperatureLights]);
    auto* slider = control.findChild<Slider*>("slider");
    int const from = columnOf(slider, 10);
    int const to = columnOf(slider, 40);
    send(slider, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, QPoint(from, 4));
    send(slider, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, QPoint(to, 4));
    EXPECT_TRUE(history.items.empty());

    dialogUnderAHeldButton();
    ASSERT_EQ(history.items.size(), 1u);
    EXPECT_EQ(history.items[0].text, "Temperature: 40");
    EXPECT_TRUE(history.items[0].endOfEdit);

    slider->setValue(45);
    ASSERT_EQ(history.items.size(), 2u);
    EXPECT_EQ(history.items[1].text, "Temperature: 45");
}

// Checks that reset and clear reach the lights value alone: Temperature is set to 70 and has to
// keep it to the end.
TEST_F(ParameterControlExTest, LightsButtonSwitchesThePairActedOn)
{
    QSignalSpy toggled(&control, &ParameterControlEx::lightsToggled);
    // The pointer type must be registered at run time before a spy connects to a signal that
    // carries it.
    qRegisterMetaType<int*>();
    QSignalSpy reset(&control, &ParameterControlEx::parameterReset);
    QSignalSpy cleared(&control, &ParameterControlEx::clearParameter);
    control.setLightsChecked(true);
    // The second call changes nothing and must not emit, hence the count of 1.
    control.setLightsChecked(true);
    EXPECT_EQ(toggled.count(), 1);
    EXPECT_TRUE(control.isLightsChecked());

    // Written straight into the preset without binding again. The reset reads value and base
    // through the pointers, so it finds 30 and 5.
    preset.parameters[MaskPreset::TemperatureLights] = 30;
    preset.baseParameters[MaskPreset::TemperatureLights] = 5;
    preset.parameters[MaskPreset::Temperature] = 70;
    auto* lightsSlider = control.findChild<Slider*>("sliderLights");
    auto* label = control.findChild<QLabel*>("labelLights");
    QTest::mousePress(label, Qt::RightButton);
    EXPECT_EQ(preset.parameters[MaskPreset::TemperatureLights], 5);
    EXPECT_EQ(preset.parameters[MaskPreset::Temperature], 70);
    ASSERT_EQ(reset.count(), 1);
    // The first argument tells which value was reset by its address, the second whether the reset
    // changed it: 30 to 5 gives true.
    EXPECT_EQ(reset[0][0].value<int*>(), &preset.parameters[MaskPreset::TemperatureLights]);
    EXPECT_TRUE(reset[0][1].toBool());
    EXPECT_EQ(history.last(), "Lights Temperature: 5 (curve)");
    // The slider must follow too, since the reset came from the label and not from a movement of
    // the slider.
    EXPECT_EQ(lightsSlider->value(), 5);

    // Already at its base: only the signal with changed false, and the item with the base.
    history.items.clear();
    QTest::mouseClick(lightsSlider, Qt::RightButton, Qt::NoModifier, QPoint(5, 4));
    ASSERT_EQ(reset.count(), 2);
    EXPECT_FALSE(reset[1][1].toBool());
    EXPECT_EQ(history.last(), "Lights Temperature: 5 (curve)");

    QTest::mouseDClick(lightsSlider, Qt::LeftButton, Qt::NoModifier, QPoint(100, 4));
    EXPECT_EQ(preset.parameters[MaskPreset::TemperatureLights], 0);
    EXPECT_EQ(cleared.count(), 1);
    EXPECT_EQ(history.last(), "Lights Temperature: 0 (curve)");
    EXPECT_TRUE(history.items.back().merge);
    EXPECT_EQ(preset.parameters[MaskPreset::Temperature], 70);
}

} // namespace
