// The masks panel: slots and numbers of new masks, the twelve-mask limit, the order in
// which listeners see a removal, hover, the overlay settings, the tool row with its key
// table and the bundle it hands to the canvas; and the mask row on its own.

#include "Panels/MasksPanel.h"
#include "Panels/BrushMenu.h"
#include "Panels/MaskPanel.h"

#include "Editor/Slider.h"
#include "HDR-Engine/HDRImageTestSupport.h"
#include "Widgets/Settings.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

#include <memory>
#include <string>
#include <vector>

namespace {

// The overlay switch and colour live in Settings and outlast a panel, and a new panel starts from
// them. OverlaySettings leaves other values behind, so both are put back before a test builds its
// panel; without this the results would depend on the order of the tests.
struct Fixture : ::testing::Test {
    void SetUp() override
    {
        Settings::setValue("MasksPanel/maskVisible", true);
        Settings::setValue("MasksPanel/maskColor", 1);
    }
};

using MasksPanelTest = Fixture;

// Pairs are slot first, then number, and the preset keeps them in the order given. { 4, 5 } makes
// a mask in slot 4 called "Mask 5", so tests can let slot, number and row differ and catch code
// that mixes them up.
PresetPtr presetWith(std::vector<std::pair<int, int>> const& slotAndNumber)
{
    auto preset = std::make_shared<Preset>("Test");
    for (auto const& [slot, number] : slotAndNumber)
        preset->masks.push_back(std::make_shared<MaskPreset>(QString("Mask %1").arg(number), number, slot));
    return preset;
}

// Built at the first call and shared by the tests after it. The 40 by 30 size comes back in
// SetPresetModes as the expected thumbnail size.
std::shared_ptr<HDRImage> picture()
{
    static std::shared_ptr<HDRImage> image = HDRImageTest::syntheticImage(40, 30);
    return image;
}

// Finds a button by its object name, so renaming one breaks the tests at run time and not at
// compile time. An unknown name gives null, which the callers use unchecked.
QToolButton* button(QWidget& panel, char const* name)
{
    return panel.findChild<QToolButton*>(name);
}

// Row 0 is the base image with slot 0; row r above that shows the preset's masks[r - 1].
MaskPanel* row(MasksPanel& panel, int r)
{
    return qobject_cast<MaskPanel*>(panel.list()->itemWidget(panel.list()->item(r)));
}

// Slots from top to bottom, including the leading 0 of the base row, so a preset with slots 1 and
// 2 reads { 0, 1, 2 }.
std::vector<int> slotsOfRows(MasksPanel& panel)
{
    std::vector<int> out;
    for (int r = 0; r < panel.list()->count(); ++r)
        out.push_back(row(panel, r)->slot);
    return out;
}

void send(QObject* target, QEvent::Type type)
{
    // sendEvent delivers at once and does not take ownership, so the event can live on the stack.
    // It is a bare QEvent and carries no pointer position; a test that needs one moves the cursor
    // first.
    QEvent event(type);
    QApplication::sendEvent(target, &event);
}

// Shows the panel as the active window with the keyboard focus on its list.
void showActive(MasksPanel& panel)
{
    panel.show();
    QApplication::setActiveWindow(&panel);
    // An ASSERT in a helper returns from the helper alone: the failure is recorded, but the
    // calling test goes on.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
    panel.list()->setFocus();
    // Keys are sent to the focus widget, so without one the presses that follow would have no
    // target.
    ASSERT_TRUE(QApplication::focusWidget());
}

// A key as the keyboard sends it: to the widget with the focus, shortcuts routed by Qt.
void pressKey(QString const& key)
{
    QWidget* focus = QApplication::focusWidget();
    ASSERT_TRUE(focus) << "no focus for " << key.toStdString();
    // The first entry of the sequence holds key and modifiers in one number: "Ctrl+[" is
    // 0x0400005B, the Control bit plus 0x5B for the bracket. The masks below split it into the two
    // arguments keyClick wants.
    const int combined = QKeySequence(key)[0];
    QTest::keyClick(focus, Qt::Key(combined & ~Qt::KeyboardModifierMask),
        Qt::KeyboardModifiers(combined & Qt::KeyboardModifierMask));
    // A button's key clicks it once its press has been shown.
    QWidget* window = focus->window();
    auto anyDown = [window] {
        for (QAbstractButton* b : window->findChildren<QAbstractButton*>())
            if (b->isDown())
                return true;
        return false;
    };
    // Waiting up to two seconds lets the click take effect before the caller checks its result or
    // sends the next key.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !anyDown(); }, 2000));
}

// The overlay state as the canvas takes it from the panel: the switch and the colour at the
// start, then every change the panel reports, and the suppression for the moment.
struct Overlay {
    bool visible;
    int color;
    // Starts false because the panel is not asked for it; a record made while the overlay is
    // already suppressed would not know.
    bool hidden = false;

    explicit Overlay(MasksPanel& panel)
        : visible(panel.overlayVisible())
        , color(panel.overlayColor())
    {
        // The lambdas write through this, so the record has to stay where it was built. Its
        // QObject member rules out copying.
        QObject::connect(&panel, &MasksPanel::masksVisibleChanged, &context, [this](bool on) { visible = on; });
        QObject::connect(&panel, &MasksPanel::masksColorChanged, &context, [this](int c) { color = c; });
        QObject::connect(&panel, &MasksPanel::maskOverlayHidden, &context, [this](bool on) { hidden = on; });
    }

    // Declared last and so destroyed first: the connections are gone before the fields they write
    // to.
    QObject context; // ends the connections with this record
};

TEST_F(MasksPanelTest, NewTakesTheLowestFreeSlotAndTheNextNumber)
{
    MasksPanel panel;
    // Slot 3 is the gap and 5 the highest number. The new mask must get slot 3 and number 6, not
    // number 4 as counting the masks would give.
    PresetPtr preset = presetWith({ { 1, 1 }, { 2, 2 }, { 4, 5 } });
    panel.setPreset(preset, false, false);
    EXPECT_FALSE(button(panel, "newButton")->isEnabled()); // no image yet
    panel.setImage(picture());
    ASSERT_TRUE(button(panel, "newButton")->isEnabled());
    std::vector<int> created;
    panel.tools().addNewMaskListener([&](int slot) { created.push_back(slot); });
    button(panel, "newButton")->click();
    ASSERT_EQ(created, std::vector<int> { 3 });
    // The new mask goes directly below the base row, which is index 0 in the preset, although its
    // slot is neither the lowest nor the highest.
    EXPECT_EQ(slotsOfRows(panel), (std::vector<int> { 0, 3, 1, 2, 4 }));
    EXPECT_EQ(preset->masks[0]->maskIndex, 3);
    EXPECT_EQ(preset->masks[0]->number, 6);
    EXPECT_EQ(preset->masks[0]->name, QString("Mask 6"));
    EXPECT_EQ(row(panel, 1)->name(), QString("Mask 6"));
    EXPECT_EQ(panel.list()->currentRow(), 1);
    EXPECT_EQ(panel.tools().currentMask(), 3);

    // Row 0 is the base image and stays, hence the bound of 1. The current row is set again in
    // each pass so that Remove has a mask to work on.
    while (panel.list()->count() > 1) {
        panel.list()->setCurrentRow(1);
        button(panel, "removeButton")->click();
    }
    EXPECT_TRUE(preset->masks.empty());
    button(panel, "newButton")->click();
    // With no masks left, slot and number both start at 1 again: the next number comes from the
    // masks present, not from a counter that remembers the 6.
    EXPECT_EQ(created.back(), 1);
    EXPECT_EQ(preset->masks[0]->number, 1);
    EXPECT_EQ(preset->masks[0]->name, QString("Mask 1"));
}

TEST_F(MasksPanelTest, TwelveMasksDisableNewAndDuplicate)
{
    MasksPanel panel;
    PresetPtr preset = presetWith({});
    panel.setPreset(preset, false, false);
    panel.setImage(picture());
    std::vector<std::pair<int, int>> duplicated;
    panel.tools().addDuplicateMaskListener([&](int source, int slot) { duplicated.emplace_back(source, slot); });
    // Starting from an empty preset, the clicks fill slots 1 to 10, and the mask made last, in
    // slot 10, is the current one.
    for (int i = 0; i < 10; ++i)
        button(panel, "newButton")->click();
    button(panel, "duplicateButton")->click(); // eleven masks
    ASSERT_EQ(duplicated.size(), 1u);
    // The listener gets the source slot, then the slot of the copy: the current mask 10 goes to
    // the lowest free slot, 11.
    EXPECT_EQ(duplicated[0], std::make_pair(10, 11));
    EXPECT_TRUE(button(panel, "newButton")->isEnabled());
    EXPECT_TRUE(button(panel, "duplicateButton")->isEnabled());
    button(panel, "newButton")->click(); // twelve
    // Twelve masks and the base row.
    EXPECT_EQ(panel.list()->count(), 13);
    EXPECT_FALSE(button(panel, "newButton")->isEnabled());
    EXPECT_FALSE(button(panel, "duplicateButton")->isEnabled());
    // The base image can be neither removed nor edited as a mask, so making it current turns off
    // Remove and the tool container as well.
    panel.list()->setCurrentRow(0);
    EXPECT_FALSE(button(panel, "removeButton")->isEnabled());
    EXPECT_FALSE(panel.findChild<QWidget*>("widget2")->isEnabled());
}

TEST_F(MasksPanelTest, RemoveCallsItsListenersWhileTheRowStillExists)
{
    MasksPanel panel;
    PresetPtr preset = presetWith({ { 1, 1 }, { 2, 2 }, { 3, 3 } });
    panel.setPreset(preset, false, false);
    panel.setImage(picture());
    panel.list()->setCurrentRow(2); // slot 2
    std::vector<std::string> seen;
    // The bundle is taken by value, yet listeners added through the copy are called by the panel.
    // Other tests even add them through a temporary.
    MasksTools tools = panel.tools();
    tools.addRemoveMaskListener([&](int slot) {
        seen.push_back("remove " + std::to_string(slot) + " rows " + std::to_string(panel.list()->count()) + " masks "
            + std::to_string(preset->masks.size()) + " at " + std::to_string(preset->masks[1]->maskIndex));
    });
    // Registered between the two remove listeners but heard after both: the order goes by kind of
    // event first, and by registration within one kind.
    tools.addIndexMaskChangedListener([&](int slot, int previous) {
        seen.push_back("index " + std::to_string(slot) + " from " + std::to_string(previous));
    });
    tools.addRemoveMaskListener([&](int slot) { seen.push_back("second " + std::to_string(slot)); });
    // Created after the current row was set, so it counts the selection made by the removal and no
    // earlier one.
    QSignalSpy selected(&panel, &MasksPanel::maskPresetSelected);
    button(panel, "removeButton")->click();
    // At the first call the list still has four rows and the preset three masks, with slot 2 at
    // index 1, so a listener can still look up the mask that is going. The change from slot 2 to
    // slot 1 is told once the remove listeners are done.
    EXPECT_EQ(seen, (std::vector<std::string> { "remove 2 rows 4 masks 3 at 2", "second 2", "index 1 from 2" }));
    EXPECT_EQ(slotsOfRows(panel), (std::vector<int> { 0, 1, 3 }));
    ASSERT_EQ(preset->masks.size(), 2u);
    // Slots are not closed up after a removal: the mask in slot 3 moves to index 1 and keeps its
    // slot. Data kept by slot stays valid.
    EXPECT_EQ(preset->masks[1]->maskIndex, 3);
    // The row above the removed one becomes current.
    EXPECT_EQ(panel.list()->currentRow(), 1);
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected.last().at(0).value<MaskPresetPtr>(), preset->masks[0]);

    panel.list()->setCurrentRow(1);
    button(panel, "removeButton")->click();
    button(panel, "removeButton")->click();
    EXPECT_EQ(panel.list()->currentRow(), 0);
    EXPECT_FALSE(panel.findChild<QWidget*>("widget2")->isEnabled());
}

TEST_F(MasksPanelTest, CurrentRowWithoutImageCallsNoListener)
{
    MasksPanel panel;
    panel.setPreset(presetWith({ { 1, 1 } }), false, false);
    int calls = 0;
    panel.tools().addIndexMaskChangedListener([&](int, int) { ++calls; });
    QSignalSpy selected(&panel, &MasksPanel::maskPresetSelected);
    panel.list()->setCurrentRow(1);
    // Until an image is set, a change of row is not announced, neither to the listeners nor by the
    // signal. The buttons still follow the row, as the last check shows.
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(selected.count(), 0);
    EXPECT_TRUE(button(panel, "removeButton")->isEnabled());
}

TEST_F(MasksPanelTest, HoverFollowsTheRowsAndLeavingReturnsToTheCurrentMask)
{
    MasksPanel panel;
    // Rows and slots run in opposite directions, so row 2 holds slot 1. A listener given the row
    // instead of the slot would fail the checks below.
    PresetPtr preset = presetWith({ { 2, 2 }, { 1, 1 } });
    panel.setPreset(preset, false, false);
    panel.setImage(picture());
    panel.resize(300, 400);
    panel.list()->setSpacing(2); // the style sheet's item margins, which tests do not load
    panel.show();
    // Lets the list lay out its rows; the geometry read below depends on it.
    QApplication::processEvents();
    std::vector<int> visible;
    panel.tools().addVisibleIndexMaskChangedListener([&](int slot) { visible.push_back(slot); });
    QSignalSpy selected(&panel, &MasksPanel::maskPresetSelected);

    send(row(panel, 2), QEvent::Enter);
    ASSERT_EQ(visible, std::vector<int> { 1 });
    EXPECT_EQ(selected.last().at(0).value<MaskPresetPtr>(), preset->masks[1]);
    // The base row is reported as slot 0 with a null mask preset, which is different from the -1
    // that means no row is hovered.
    send(row(panel, 0), QEvent::Enter);
    EXPECT_EQ(visible.back(), 0);
    EXPECT_FALSE(selected.last().at(0).value<MaskPresetPtr>());

    // From row 1 into the gap below it: row 2 is hovered before the pointer reaches it.
    const QRect first = row(panel, 1)->geometry();
    const QRect second = row(panel, 2)->geometry();
    // QRect::bottom is the last pixel inside, so touching rows differ by 1. More than 1 means
    // there is at least one pixel of gap to put the pointer in.
    ASSERT_GT(second.top() - first.bottom(), 1);
    send(row(panel, 1), QEvent::Enter);
    // The cursor is placed before the Leave event, as that event says nothing about where the
    // pointer went.
    QCursor::setPos(panel.list()->viewport()->mapToGlobal(QPoint(first.center().x(), first.bottom() + 1)));
    send(row(panel, 1), QEvent::Leave);
    EXPECT_EQ(visible.back(), 1);
    EXPECT_EQ(panel.hoveredRow, row(panel, 2));

    send(panel.list(), QEvent::Leave);
    // Leaving the list ends the hover with -1, and the selection signal goes back to the mask of
    // the current row.
    EXPECT_EQ(visible.back(), -1);
    EXPECT_FALSE(panel.hoveredRow);
    EXPECT_FALSE(selected.last().at(0).value<MaskPresetPtr>()); // the base row is current
}

// The hovered row may be the one Remove deletes; its widget lives on until the event
// loop deletes it, so the panel must forget it at once rather than reach it later.
TEST_F(MasksPanelTest, RemovingTheHoveredRowForgetsIt)
{
    MasksPanel panel;
    PresetPtr preset = presetWith({ { 1, 1 }, { 2, 2 } });
    panel.setPreset(preset, false, false);
    panel.setImage(picture());
    std::vector<int> visible;
    panel.tools().addVisibleIndexMaskChangedListener([&](int slot) { visible.push_back(slot); });
    panel.list()->setCurrentRow(1);
    send(row(panel, 1), QEvent::Enter);
    ASSERT_EQ(panel.hoveredRow, row(panel, 1));
    button(panel, "removeButton")->click();
    EXPECT_FALSE(panel.hoveredRow);
    send(panel.list(), QEvent::Leave);
    // Still the one entry from the Enter event: with the hovered row forgotten, leaving the list
    // has no hover to end and sends no -1.
    EXPECT_EQ(visible, std::vector<int> { 1 });
    // The remaining mask is hovered now, so that removeMasks, which clears the rows by another
    // path than the button, is held to the same rule.
    send(row(panel, 1), QEvent::Enter);
    panel.removeMasks();
    EXPECT_FALSE(panel.hoveredRow);
    // Lets queued work from the removals run while the panel is still alive.
    QApplication::processEvents();
}

TEST_F(MasksPanelTest, OverlaySettings)
{
    {
        // Both values are written before the panel is built, because it takes its starting state
        // from them.
        Settings::setValue("MasksPanel/maskColor", 2);
        Settings::setValue("MasksPanel/maskVisible", false);
        MasksPanel panel;
        // The overlay as the canvas takes it: first from the panel, then from its signals.
        Overlay overlay(panel);
        EXPECT_TRUE(panel.findChild<QAction*>("actionRedColor")->isChecked());
        EXPECT_EQ(overlay.color, 2);
        EXPECT_FALSE(overlay.visible);
        int calls = 0;
        panel.tools().addVisibleMaskChangedListener([&] { ++calls; });
        // Choosing a colour also switches the overlay on. The one action therefore changes two
        // settings, and the listener, which gets no arguments, is called twice.
        panel.findChild<QAction*>("actionGreenColor")->trigger();
        EXPECT_EQ(overlay.color, 1);
        EXPECT_TRUE(overlay.visible);
        EXPECT_TRUE(button(panel, "masksVisible")->isChecked());
        EXPECT_EQ(Settings::value("MasksPanel/maskColor").toInt(), 1);
        EXPECT_TRUE(Settings::value("MasksPanel/maskVisible").toBool());
        EXPECT_EQ(calls, 2);
        button(panel, "masksVisible")->click();
        EXPECT_FALSE(Settings::value("MasksPanel/maskVisible").toBool());
        EXPECT_FALSE(overlay.visible);
    }
    // A stored colour that belongs to neither action: the panel falls back to colour 1 but leaves
    // both actions unchecked.
    Settings::setValue("MasksPanel/maskColor", 3);
    MasksPanel panel;
    Overlay overlay(panel);
    EXPECT_FALSE(panel.findChild<QAction*>("actionRedColor")->isChecked());
    EXPECT_FALSE(panel.findChild<QAction*>("actionGreenColor")->isChecked());
    EXPECT_EQ(overlay.color, 1);
}

TEST_F(MasksPanelTest, KeysActOnlyWithTheBrush)
{
    MasksPanel panel;
    panel.setPreset(presetWith({ { 1, 1 } }), false, false);
    panel.setImage(picture());
    panel.list()->setCurrentRow(1);
    MasksTools tools = panel.tools();
    std::vector<float> opacities;
    std::vector<std::pair<int, float>> brushes;
    tools.addOpacityChangedListener([&](float o) { opacities.push_back(o); });
    tools.addBrushParametersChangedListener([&](int s, float h) { brushes.emplace_back(s, h); });
    showActive(panel);

    // A digit sets the opacity in tenths, 7 giving 0.7, while 0 stands for full opacity and not
    // for none.
    pressKey("7");
    ASSERT_EQ(opacities.size(), 1u);
    EXPECT_FLOAT_EQ(opacities[0], 0.7f);
    EXPECT_EQ(panel.findChild<QPushButton*>("opacityButton")->text(), QString("70%"));
    EXPECT_FLOAT_EQ(tools.toolsOpacity(), 0.7f);
    pressKey("0");
    EXPECT_FLOAT_EQ(tools.toolsOpacity(), 1.0f);
    // The size starts at 4 and ends at 5. The second press changes nothing and so calls no
    // listener, which is why two brush calls are expected and not three.
    pressKey("]");
    EXPECT_EQ(tools.brushSize(), 5);
    pressKey("]"); // at 5: nothing
    // One step of hardness is a quarter, here from 0.5 to 0.25; the size is passed along
    // unchanged.
    pressKey("Ctrl+[");
    EXPECT_FLOAT_EQ(tools.brushHardness(), 0.25f);
    ASSERT_EQ(brushes.size(), 2u);
    EXPECT_EQ(brushes[0], std::make_pair(5, 0.5f));
    EXPECT_EQ(brushes[1], std::make_pair(5, 0.25f));

    button(panel, "fillButton")->click();
    // The count is taken after the switch to fill, so the comparison covers the keys alone.
    const size_t before = opacities.size();
    for (QString key : { "1", "5", "9", "0", "[", "]", "Ctrl+[", "Ctrl+]" })
        pressKey(key);
    EXPECT_EQ(opacities.size(), before);
    EXPECT_EQ(brushes.size(), 2u);
    EXPECT_EQ(tools.brushSize(), 5);

    // The slider's range starts at 1, so 0 is raised to 1.
    panel.toolsOpacitySlider()->setValue(0);
    EXPECT_EQ(panel.toolsOpacitySlider()->value(), 1);
}

// A new mask's name editor has the keys: digits, brackets and Ctrl+brackets typed there leave
// the tools opacity and the brush alone.
TEST_F(MasksPanelTest, KeysTypedIntoTheNameEditorStayThere)
{
    MasksPanel panel;
    panel.setPreset(presetWith({}), false, false);
    panel.setImage(picture());
    MasksTools tools = panel.tools();
    int calls = 0;
    tools.addOpacityChangedListener([&](float) { ++calls; });
    tools.addBrushParametersChangedListener([&](int, float) { ++calls; });
    showActive(panel);
    // The shortcut makes the mask and opens its name editor, which takes the focus; from here on
    // the same keys are text.
    pressKey("M");
    ASSERT_EQ(panel.list()->count(), 2) << "M makes a mask";
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_TRUE(editor) << "the new mask's name editor has the focus";
    const float hardness = tools.brushHardness();
    for (QString key : { "2", "5", "[", "]", "Ctrl+[", "Ctrl+]" })
        pressKey(key);
    // Digits and brackets end up in the name in the order typed, while the Ctrl combinations add
    // nothing. Comparing the end alone works whether typing replaces the proposed name or extends
    // it.
    EXPECT_TRUE(editor->text().endsWith("25[]")) << editor->text().toStdString();
    EXPECT_EQ(calls, 0);
    // Opacity 1 and size 4 are the starting values, so neither was touched on the way.
    EXPECT_FLOAT_EQ(tools.toolsOpacity(), 1.0f);
    EXPECT_EQ(tools.brushSize(), 4);
    EXPECT_FLOAT_EQ(tools.brushHardness(), hardness);
}

TEST_F(MasksPanelTest, ToolButtonsAndTheBundle)
{
    MasksPanel panel;
    panel.setPreset(presetWith({ { 4, 4 } }), false, false);
    panel.setImage(picture());
    panel.list()->setCurrentRow(1); // the tool row works for a mask
    MasksTools tools = panel.tools();
    std::vector<int> toolCalls;
    std::vector<bool> autoCalls;
    std::vector<std::string> order;
    // A switch of tool calls this twice, for the tool left and then for the tool taken: brush to
    // linear gradient gives 0 and 2, fill to brush gives 1 and 0. The last call is the one that
    // names the tool in use.
    tools.addToolsChangedListener([&](MasksTools::Tools const& t) {
        toolCalls.push_back(int(t));
        order.push_back("tool");
    });
    tools.addBrushParametersChangedListener([&](int, float) { order.push_back("brush"); });
    tools.addAutoMaskChangedListener([&](bool on) { autoCalls.push_back(on); });
    EXPECT_EQ(tools.tool(), MasksTools::BrushTool);
    button(panel, "linearGradientButton")->click();
    EXPECT_EQ(tools.tool(), MasksTools::LinearGradientTool);
    EXPECT_EQ(toolCalls, (std::vector<int> { 0, 2 }));
    button(panel, "radialGradientButton")->click();
    EXPECT_EQ(tools.tool(), MasksTools::RadialGradientTool);
    button(panel, "fillButton")->click();
    EXPECT_EQ(tools.tool(), MasksTools::FillTool);
    // Fill is active at this point. Clearing the records leaves just what the brush menu causes.
    toolCalls.clear();
    order.clear();
    panel.brush()->setBrushHardness(5); // a choice in the brush menu
    EXPECT_EQ(toolCalls, (std::vector<int> { 1, 0 }));
    // Picking a brush setting first makes the brush the active tool and then reports the new
    // parameters, so brush listeners already find the right tool.
    EXPECT_EQ(order, (std::vector<std::string> { "tool", "tool", "brush" }));
    // The menu counts hardness from 1 to 5 and the tools use 0 to 1: level 5 is 1.0, level 1 is
    // 0.0, and a level in between adds a quarter.
    EXPECT_FLOAT_EQ(tools.brushHardness(), 1.0f);
    panel.brush()->setBrushHardness(1);
    EXPECT_FLOAT_EQ(tools.brushHardness(), 0.0f);

    EXPECT_FLOAT_EQ(tools.autoMaskSensitivity(), 0.75f);
    EXPECT_FALSE(tools.autoMask());
    // Choosing a sensitivity also turns the auto mask on. Both calls carry true, so a listener
    // must cope with being told the same state again.
    panel.findChild<QAction*>("actionHighSensitivity")->trigger();
    EXPECT_EQ(autoCalls, (std::vector<bool> { true, true }));
    EXPECT_TRUE(tools.autoMask());
    EXPECT_FLOAT_EQ(tools.autoMaskSensitivity(), 1.5f);
    EXPECT_EQ(tools.widget(), &panel);
    // The slot of the current mask, not its row, which is 1.
    EXPECT_EQ(tools.currentMask(), 4);
    panel.list()->setCurrentRow(0);
    EXPECT_EQ(tools.currentMask(), 0);

    int visibleCalls = 0;
    tools.addVisibleMaskChangedListener([&] { ++visibleCalls; });
    Overlay overlay(panel);
    // The overlay is suppressed for as long as the opacity slider is open. The events are sent
    // straight to the slider, so no popup has to appear; opening and closing call the visibility
    // listener once apiece.
    send(panel.toolsOpacitySlider(), QEvent::Show);
    EXPECT_TRUE(overlay.hidden);
    send(panel.toolsOpacitySlider(), QEvent::Hide);
    EXPECT_FALSE(overlay.hidden);
    EXPECT_EQ(visibleCalls, 2);
}

TEST_F(MasksPanelTest, RowHooksWriteTheMaskPresetAndRecordTheFinalOpacity)
{
    MasksPanel panel;
    // Row 2 shows masks[1] in slot 1; a hook that used the row as index or slot would write to the
    // wrong mask.
    PresetPtr preset = presetWith({ { 2, 2 }, { 1, 1 } });
    panel.setPreset(preset, false, false);
    panel.setImage(picture());
    std::vector<std::string> history;
    HistoryTools historyTools;
    // Turns a history entry into one string, with a word for each argument that is set, so a
    // single comparison also proves that source and merge were not.
    historyTools.addMaskItem = [&](int slot, QString const& text, void* source, bool end, bool merge) {
        history.push_back(std::to_string(slot) + " " + text.toStdString() + (source ? " source" : "")
            + (end ? " end" : "") + (merge ? " merge" : ""));
    };
    panel.setHistoryTools(historyTools);
    QSignalSpy changed(&panel, &MasksPanel::parametersChanged);
    MaskPanel* mask = row(panel, 2);
    // Moving the slider writes the preset at once but adds no history. The entry comes with the
    // mouse release, so a drag leaves one entry with the final value and not one for every step.
    mask->opacitySlider->setValue(40);
    EXPECT_EQ(preset->masks[1]->opacity, 40);
    EXPECT_TRUE(history.empty());
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(mask->opacitySlider, &release);
    EXPECT_EQ(history, std::vector<std::string> { "1 Mask opacity: 40% end" });
    mask->findChild<QCheckBox*>("maskEnabled")->click();
    EXPECT_FALSE(preset->masks[1]->enabled);
    mask->setLabelFocus();
    auto* edit = mask->findChild<QLineEdit*>("lineEdit");
    edit->setText("Sky");
    // The signal is emitted by hand, since the panel is not shown here and the editor does not
    // lose a real focus.
    emit edit->editingFinished();
    EXPECT_EQ(preset->masks[1]->name, QString("Sky"));
    EXPECT_EQ(mask->name(), QString("Sky"));
    // The slider's move, its release, the checkbox and the new name.
    EXPECT_EQ(changed.count(), 4);
    EXPECT_EQ(preset->masks[0]->name, QString("Mask 2"));
}

TEST_F(MasksPanelTest, SetPresetModes)
{
    MasksPanel panel;
    PresetPtr shown = presetWith({ { 1, 1 }, { 2, 2 } });
    panel.setPreset(shown, false, false);
    panel.setImage(picture());
    panel.list()->setCurrentRow(2);
    PresetPtr next = presetWith({ { 5, 7 } });
    QSignalSpy selected(&panel, &MasksPanel::maskPresetSelected);
    // With the second argument true the new preset takes over the masks on show and its own mask
    // in slot 5 is dropped. The vectors compare pointers, so both presets now share the same mask
    // objects.
    panel.setPreset(next, true, false);
    EXPECT_EQ(next->masks, shown->masks);
    EXPECT_EQ(slotsOfRows(panel), (std::vector<int> { 0, 1, 2 }));
    // Written past the panel, so the row still shows the old value until the call with the third
    // argument true reads it again. That call keeps the current row.
    shown->masks[0]->opacity = 30;
    panel.setPreset(shown, false, true);
    EXPECT_EQ(row(panel, 1)->opacityText(), QString("30"));
    EXPECT_EQ(panel.list()->currentRow(), 2);
    PresetPtr other = presetWith({ { 5, 7 }, { 3, 3 } });
    other->masks[1]->enabled = false;
    // With both arguments false the rows are built anew from the preset: a disabled mask gets a
    // disabled row, and the base row becomes current, announced with a null mask preset.
    panel.setPreset(other, false, false);
    EXPECT_EQ(slotsOfRows(panel), (std::vector<int> { 0, 5, 3 }));
    EXPECT_FALSE(row(panel, 2)->isEnabled());
    EXPECT_EQ(panel.list()->currentRow(), 0);
    ASSERT_FALSE(selected.isEmpty());
    EXPECT_FALSE(selected.last().at(0).value<MaskPresetPtr>());
    panel.updateThumbnails(true);
    EXPECT_EQ(row(panel, 1)->thumbnail.size(), QSize(40, 30));
}

// Whatever leaves the list without a current row while it has rows, the row of the mask last
// edited is current and highlighted again, and the listeners hear of no other mask.
TEST_F(MasksPanelTest, TheListNeverStaysWithoutACurrentRow)
{
    struct Case {
        char const* name;
        int current; // the row current before
        std::function<void(QListWidget&)> lose;
    };
    Case const cases[] = {
        { "row -1", 2, [](QListWidget& list) { list.setCurrentRow(-1); } },
        { "no item", 1, [](QListWidget& list) { list.setCurrentItem(nullptr); } },
        { "a row past the end", 2, [](QListWidget& list) { list.setCurrentRow(list.count()); } },
        { "from the base row", 0, [](QListWidget& list) { list.setCurrentRow(-1); } },
    };
    // A fresh panel for each case, so that the mask last edited is the one the case names.
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        MasksPanel panel;
        panel.setPreset(presetWith({ { 1, 1 }, { 2, 2 } }), false, false);
        panel.setImage(picture());
        panel.list()->setCurrentRow(c.current);
        int const slot = row(panel, c.current)->slot;
        std::vector<std::pair<int, int>> told;
        // Added after the starting row is set, so told holds just what losing the row causes.
        panel.tools().addIndexMaskChangedListener([&](int now, int before) { told.emplace_back(now, before); });
        c.lose(*panel.list());
        EXPECT_EQ(panel.list()->currentRow(), c.current);
        // Checked apart from the current row, because a list widget can have a current row that is
        // not highlighted.
        ASSERT_EQ(panel.list()->selectedItems().size(), 1);
        EXPECT_EQ(panel.list()->selectedItems().front(), panel.list()->item(c.current));
        EXPECT_EQ(panel.tools().currentMask(), slot);
        // The listeners may be called or not; if they are, both slots must be the one that was
        // current all along.
        for (auto const& [now, before] : told) {
            EXPECT_EQ(now, slot);
            EXPECT_EQ(before, slot);
        }
        EXPECT_EQ(button(panel, "removeButton")->isEnabled(), c.current > 0);
    }
}

// --- The row on its own

TEST(MaskPanel, ThumbnailRectangleKeepsTheAspect)
{
    // The arguments are name, parent, slot, image and enabled state. Only the image's size matters
    // here, so its pixels stay unset.
    MaskPanel wide("Mask 1", nullptr, 1, QImage(400, 200, QImage::Format_ARGB32), true);
    wide.resize(300, 40);
    // Places the child widgets without showing the row; the rectangle is worked out from their
    // geometry.
    wide.layout()->activate();
    // The thumbnail fits into 48 by 32. An image of 400 by 200 is limited by the width and becomes
    // 48 by 24; one of 100 by 400 is limited by the height and becomes 8 by 32.
    EXPECT_EQ(wide.imageRect().size(), QSize(48, 24));
    MaskPanel tall("Mask 2", nullptr, 2, QImage(100, 400, QImage::Format_ARGB32), true);
    tall.resize(300, 40);
    tall.layout()->activate();
    const QRect r = tall.imageRect();
    EXPECT_EQ(r.size(), QSize(8, 32));
    const QRect area = tall.findChild<QLabel*>("imageArea")->geometry();
    // QRect::right is the last pixel inside, so a rectangle 8 wide has its centre 3 pixels right
    // of its left edge. The thumbnail is centred in the area.
    EXPECT_EQ(r.left(), (area.left() + area.right()) / 2 - 3);
}

TEST(MaskPanel, UninitialisedMaskShowsTheCheckerboard)
{
    // The size matches the thumbnail box, so nothing is scaled. The pixels are not filled in, so
    // the exact greys below must come from the checkerboard and not from the image.
    MaskPanel mask("Mask 1", nullptr, 1, QImage(48, 32, QImage::Format_ARGB32), true);
    mask.resize(300, 40);
    mask.layout()->activate();
    const QImage shot = mask.grab().toImage();
    const QRect r = mask.imageRect();
    EXPECT_EQ(shot.pixelColor(r.topLeft()), QColor(96, 96, 96));
    EXPECT_EQ(shot.pixelColor(r.topLeft() + QPoint(4, 0)), QColor(64, 64, 64));
    // Squares are 4 pixels wide. The third sample, one square right and one down, is light again,
    // which tells a checkerboard from stripes.
    EXPECT_EQ(shot.pixelColor(r.topLeft() + QPoint(4, 4)), QColor(96, 96, 96));
}

TEST(MaskPanel, SettersCallNoHookAndEmptyHooksAreSkipped)
{
    int calls = 0;
    std::vector<bool> visible;
    {
        MaskPanel mask("Mask 1", nullptr, 1, QImage(), true);
        // These connections have no receiver object and last as long as the row, so the captured
        // variables are declared outside its block.
        QObject::connect(&mask, &MaskPanel::maskOpacityChanged, [&](MaskPanel*, int, bool) { ++calls; });
        QObject::connect(&mask, &MaskPanel::maskEnabledChanged, [&](MaskPanel*, bool) { ++calls; });
        QObject::connect(&mask, &MaskPanel::masksVisibleChanged, [&](bool v) { visible.push_back(v); });
        mask.setOpacity(40);
        EXPECT_EQ(mask.opacityText(), QString("40"));
        EXPECT_EQ(mask.opacitySlider->value(), 40);
        mask.setEnabled(false);
        EXPECT_FALSE(mask.isEnabled());
        EXPECT_EQ(calls, 0);
        auto* box = mask.findChild<QCheckBox*>("maskEnabled");
        // Pointing at the checkbox asks for the overlay to be hidden, and leaving it asks for it
        // back.
        send(box, QEvent::Enter);
        send(box, QEvent::Leave);
        EXPECT_EQ(visible, (std::vector<bool> { false, true }));
    }
    // Nothing is connected to this row; its own text and state must still follow the slider and
    // the checkbox.
    MaskPanel mask("Mask 1", nullptr, 1, QImage(), true);
    mask.opacitySlider->setValue(20);
    EXPECT_EQ(mask.opacityText(), QString("20"));
    mask.findChild<QCheckBox*>("maskEnabled")->click();
    EXPECT_FALSE(mask.isEnabled());
}

TEST(MaskPanel, BaseRowOpensNoEditor)
{
    MaskPanel base("Base image", nullptr, 0, QImage(), true);
    auto* label = base.findChild<QLabel*>("label");
    QMouseEvent click(QEvent::MouseButtonDblClick, QPointF(3, 3), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(label, &click);
    // isHidden is used because the rows are not on screen: isVisible would be false for both and
    // could not tell an opened editor from a closed one.
    EXPECT_TRUE(base.findChild<QWidget*>("widget")->isHidden());
    // The base row has no opacity slider, so code that walks over the rows must expect null at row
    // 0.
    EXPECT_FALSE(base.opacitySlider);
    MaskPanel mask("Mask 1", nullptr, 1, QImage(), true);
    QApplication::sendEvent(mask.findChild<QLabel*>("label"), &click);
    EXPECT_FALSE(mask.findChild<QWidget*>("widget")->isHidden());
}

} // namespace

namespace {

// A row reports to the panel that built it, and to no other; a row of no panel reports to
// nobody and still works; a name still being typed when its panel closes goes nowhere.
TEST(MaskPanel, HooksEndWithTheirPanel)
{
    // A plain TEST does not run the fixture's SetUp, so the switch is set here.
    Settings::setValue("MasksPanel/maskVisible", true);
    {
        MasksPanel panel;
        PresetPtr preset = presetWith({ { 1, 1 } });
        panel.setPreset(preset, false, false);
        // Built after the first panel's row and before the row is used, which is when a hook
        // shared between panels would point to the wrong one.
        MasksPanel other; // takes nothing over from the first panel's rows
        QSignalSpy changed(&panel, &MasksPanel::parametersChanged);
        row(panel, 1)->opacitySlider->setValue(30);
        EXPECT_EQ(preset->masks[0]->opacity, 30);
        EXPECT_EQ(changed.count(), 1);
    }
    {
        // Held by pointer so the test can end the panel in mid edit, while its own hold on the
        // preset lets the name be read afterwards.
        auto panel = std::make_unique<MasksPanel>();
        PresetPtr preset = presetWith({ { 1, 1 } });
        panel->setPreset(preset, false, false);
        // The editor needs the real focus here, since destroying a focused editor is what could
        // still report a finished edit.
        showActive(*panel);
        row(*panel, 1)->setLabelFocus();
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        ASSERT_TRUE(editor) << "the row's name editor has the focus";
        editor->setText("Sky");
        panel.reset(); // closing ends the edit
        EXPECT_EQ(preset->masks[0]->name, QString("Mask 1"));
    }
    MaskPanel mask("Mask 1", nullptr, 1, QImage(), true);
    mask.opacitySlider->setValue(30);
    EXPECT_EQ(mask.opacityText(), QString("30"));
}

} // namespace
